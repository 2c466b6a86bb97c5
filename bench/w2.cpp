// W2 Unicode text: N A4 pages of 50 lines of Latin with accents, Greek and Cyrillic in DejaVu Sans
// 10, shown with UnicodeTextOut through an embedded subset composite font.
// Usage: w2 PAGES OUTPUT.pdf
#include "common.h"

int main(int argc, char** argv)
{
    int Pages = 0;
    std::string Out;
    bench::Arguments(argc, argv, 200, Pages, Out);
    return bench::Run("w2", [&] {
        vlx::TVellix Doc(nullptr);
        bench::Prepare(Doc, Out);
        Doc.BeginDoc();
        const std::u16string Text = u" Žluťoučký kůň — Γρήγορη καφέ αλεπού — Быстрая лиса 123";
        for (int Page = 1; Page <= Pages; ++Page) {
            if (Page > 1)
                Doc.AddPage();
            vlx::TVLXPage& P = *Doc.CurrentPage();
            P.SetFont("DejaVu Sans", {}, 10);
            for (int I = 0; I < 50; ++I) {
                const std::string Prefix = std::to_string(Page) + "." + std::to_string(I + 1);
                P.UnicodeTextOutStr(40, static_cast<float>(42 + 15 * I), 0, std::u16string(Prefix.begin(), Prefix.end()) + Text);
            }
        }
        Doc.EndDoc();
    });
}
