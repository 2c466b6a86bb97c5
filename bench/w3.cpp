// W3 images: N pages, each showing its own 800x600 24-bit image of a smooth gradient with seeded
// noise, Flate-compressed. Usage: w3 IMAGES OUTPUT.pdf
#include <random>

#include "common.h"

int main(int argc, char** argv)
{
    int Images = 0;
    std::string Out;
    bench::Arguments(argc, argv, 50, Images, Out);
    return bench::Run("w3", [&] {
        vlx::TVellix Doc(nullptr);
        bench::Prepare(Doc, Out);
        Doc.BeginDoc();
        vlx::TBitmap Bmp;
        Bmp.SetPixelFormat(vlx::pf24bit);
        Bmp.SetSize(800, 600);
        std::mt19937 Noise(20240601);
        for (int Page = 1; Page <= Images; ++Page) {
            if (Page > 1)
                Doc.AddPage();
            for (int Y = 0; Y < 600; ++Y) {
                std::uint8_t* Row = Bmp.ScanLine(Y);
                for (int X = 0; X < 800; ++X) {
                    const int N = static_cast<int>(Noise() % 17) - 8;
                    const int Base[3] = {(X + Y + Page * 7) * 255 / 1450, Y * 255 / 599, X * 255 / 799};
                    for (int C = 0; C < 3; ++C)
                        Row[3 * X + C] = static_cast<std::uint8_t>(std::clamp(Base[C] + N, 0, 255));
                }
            }
            const int Index = Doc.AddImage(Bmp, vlx::icFlate, false, -1);
            Doc.CurrentPage()->ShowImage(Index, 40, 40, 515, 386, 0);
        }
        Doc.EndDoc();
    });
}
