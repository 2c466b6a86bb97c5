// Writes a PDF with a page for each thing the library can draw.
// Usage: showcase OUTPUT.pdf [--encrypt]
#include <vellix/vellix.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>

namespace {

void ShapesPage(vlx::TVLXPage& P)
{
    P.SetLineWidth(2);
    P.SetRGBStrokeColor(0x0000C0);
    P.Rectangle(60, 60, 200, 120);
    P.Stroke();
    P.SetRGBFillColor(0x40A040);
    P.RoundRect(300, 60, 520, 180, 40, 40);
    P.FillAndStroke();
    P.SetGrayFillColor(0.8);
    P.Ellipse(60, 220, 200, 100);
    P.Fill();
    P.SetRGBColor(0xC06000);
    P.Circle(410, 270, 50);
    P.Stroke();
    P.SetDash({6, 3}, 0);
    P.DrawArc(60, 360, 260, 520, 60, 440, 260, 440);
    P.Stroke();
    P.NoDash();
    P.SetRGBFillColor(0x2080E0);
    P.DrawPie(300, 360, 500, 520, 500, 360, 500, 520);
    P.Fill();
    P.GStateSave();
    P.SetLineJoin(vlx::ljRoundJoin);
    P.SetLineWidth(6);
    P.RectangleRotate(120, 600, 160, 80, 20);
    P.ClosePathStroke();
    P.GStateRestore();
}

// A page about what is attached, with bookmarks into it.
void OutlinesPage(vlx::TVellix& Doc, vlx::TVLXDocOutlineObject& Chapter)
{
    vlx::TVLXPage& P = *Doc.CurrentPage();
    P.SetRGBFillColor(0xE0E0E0);
    P.Rectangle(60, 60, 475, 60);
    P.Fill();
    P.SetRGBStrokeColor(0x808080);
    for (int I = 0; I < 3; ++I) {
        P.Rectangle(60, 160 + I * 120, 475, 90);
        P.Stroke();
        Chapter.AddChild("Box " + std::to_string(I + 1), 60, 160 + I * 120);
    }
    Chapter.SetOpened(true);

    // The program's own source travels with the PDF; where the source tree is gone, a small
    // note written for the purpose stands in for it.
    std::filesystem::path Source = __FILE__;
    if (!std::filesystem::is_regular_file(Source)) {
        Source = std::filesystem::temp_directory_path() / "showcase-note.txt";
        std::ofstream(Source) << "This PDF was written by the Vellix showcase example.\n";
    }
    Doc.AddDocumentAttachment(vlx::Utf8ToUtf16(Source.string()), "The program that wrote this file");
    Doc.SetActionScript(vlx::astOpen, "console.println('Vellix showcase opened');");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.pdf [--encrypt]\n", argv[0]);
        return 2;
    }
    try {
        vlx::TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);
        Doc.SetFileName(vlx::Utf8ToUtf16(argv[1]));
        Doc.SetTitle("Vellix showcase");
        Doc.SetSubject("What the library draws");
        if (argc > 2 && std::strcmp(argv[2], "--encrypt") == 0) {
            Doc.SetActivateProtection(true);
            Doc.SetCryptKeyLength(vlx::k128);
            Doc.SetUserPassword("user");
            Doc.SetOwnerPassword("owner");
            Doc.SetProtectOptions({vlx::prPrint});
        }
        Doc.BeginDoc();
        vlx::TVLXDocOutlineObject* Root = Doc.OutlineRoot();
        Root->AddChild("Shapes", 0, 0);
        ShapesPage(*Doc.CurrentPage());
        Doc.AddPage();
        OutlinesPage(Doc, *Root->AddChild("Outlines and attachments", 0, 0));
        Doc.EndDoc();
    } catch (const std::exception& E) {
        std::fprintf(stderr, "showcase: %s\n", E.what());
        return 1;
    }
    return 0;
}
