// Writes a PDF with a page for each thing the library can draw.
// Usage: showcase OUTPUT.pdf [--encrypt]
#include <vellix/vellix.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The program's own source, which travels with the PDF; where the source tree is gone, a small
// note written for the purpose stands in for it.
std::filesystem::path SourceFile()
{
    std::filesystem::path Source = __FILE__;
    if (!std::filesystem::is_regular_file(Source)) {
        Source = std::filesystem::temp_directory_path() / "showcase-note.txt";
        std::ofstream(Source) << "This PDF was written by the Vellix showcase example.\n";
    }
    return Source;
}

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

// Images in each encoding, turned and masked, with the annotation kinds and a link.
void ImagesPage(vlx::TVellix& Doc)
{
    vlx::TBitmap Ramp;
    Ramp.SetSize(96, 64);
    for (int Y = 0; Y < 64; ++Y)
        for (int X = 0; X < 96; ++X)
            Ramp.SetPixels(X, Y, (X * 255 / 95) | (Y * 255 / 63) << 8 | (255 - X * 2) << 16);
    vlx::TBitmap Mono;
    Mono.SetPixelFormat(vlx::pf1bit);
    Mono.SetSize(64, 64);
    for (int Y = 0; Y < 64; ++Y)
        for (int X = 0; X < 64; ++X)
            Mono.SetPixels(X, Y, ((X - 32) * (X - 32) + (Y - 32) * (Y - 32) < 900) ? vlx::clBlack : vlx::clWhite);
    const int Flate = Doc.AddImage(Ramp, vlx::icFlate, false, -1);
    const int Jpeg = Doc.AddImage(Ramp, vlx::icJpeg, false, -1);
    const int Fax = Doc.AddImage(Mono, vlx::icCCITT42, false, -1);
    const int Mask = Doc.AddImage(Mono, vlx::icFlate, true, -1);
    const int Masked = Doc.AddImage(Ramp, vlx::icFlate, false, Doc.XImages[static_cast<std::size_t>(Mask)].Index);

    vlx::TVLXPage& P = *Doc.CurrentPage();
    P.SetFont("Arial", {}, 14);
    P.OutText(60, 40, 0, "Images and annotations");
    P.SetFont("Arial", {}, 10);
    P.ShowImage(Flate, 60, 80, 144, 96, 0);
    P.OutText(60, 182, 0, "Flate, RGB");
    P.ShowImage(Jpeg, 230, 80, 144, 96, 0);
    P.OutText(230, 182, 0, "JPEG");
    P.ShowImage(Fax, 400, 80, 96, 96, 0);
    P.OutText(400, 182, 0, "CCITT Group 4");
    P.ShowImage(Masked, 60, 220, 96, 96, 0);
    P.OutText(60, 322, 0, "Masked by a circle");
    P.SetRGBFillColor(0x2080E0);
    P.ShowImage(Mask, 230, 220, 96, 96, 0);
    P.SetRGBFillColor(0);
    P.OutText(230, 322, 0, "Stencil mask");
    P.ShowImage(Jpeg, 480, 230, 96, 64, 30);
    P.OutText(400, 322, 0, "Turned by 30 degrees");

    P.AddTextAnnotation("A note that opens", {60, 370, 80, 390}, true, vlx::taNote, 0x00C0FF);
    P.AddFreeTextAnnotation("Free text, centred", {120, 360, 300, 390}, vlx::ftCenter, 0xC0FFFF);
    P.AddStampAnnotation("Approved", {330, 360, 500, 400}, vlx::satApproved, 0x00A000);
    P.AddCircleSquareAnnotation("A square", {60, 420, 160, 480}, vlx::csSquare, 0x0000FF);
    P.AddCircleSquareAnnotation("A circle", {190, 420, 290, 480}, vlx::csCircle, 0xFF0000);
    P.AddLineAnnotation("A line", {320, 420}, {500, 480}, 0x008000);
    P.AddFileAttachmentAnnotation("The program that wrote this file", SourceFile().string(), {60, 510, 76, 530}, 0x0080FF);
    P.OutText(90, 512, 0, "An attached file");
    P.OutText(60, 560, 0, "Links open in the browser:");
    P.PrintHyperlink(200, 560, "https://example.org/vellix", "https://example.org/vellix");
}

// A page about what is attached, with bookmarks into it.
void OutlinesPage(vlx::TVellix& Doc, vlx::TVLXDocOutlineObject& Chapter)
{
    vlx::TVLXPage& P = *Doc.CurrentPage();
    P.SetRGBColor(0x202020);
    P.SetFont("Arial", {vlx::fsBold}, 20);
    P.PrintText(60, 30, 0, "Outlines and attachments");
    P.SetRGBFillColor(0xE0E0E0);
    P.Rectangle(60, 60, 475, 60);
    P.Fill();
    P.SetRGBFillColor(0x202020);
    P.SetFont("Arial", {}, 11);
    P.PrintText(70, 80, 0, "The bookmarks lead to the boxes below; this program's source is attached to the file.");
    P.SetRGBStrokeColor(0x808080);
    for (int I = 0; I < 3; ++I) {
        P.Rectangle(60, 160 + I * 120, 475, 90);
        P.Stroke();
        Chapter.AddChild("Box " + std::to_string(I + 1), 60, 160 + I * 120);
    }
    Chapter.SetOpened(true);

    Doc.AddDocumentAttachment(vlx::Utf8ToUtf16(SourceFile().string()), "The program that wrote this file");
    Doc.SetActionScript(vlx::astOpen, "console.println('Vellix showcase opened');");
}

// A heading at the top of a page, with its bookmark.
void Heading(vlx::TVellix& Doc, const std::string& Text)
{
    vlx::TVLXPage& P = *Doc.CurrentPage();
    P.SetRGBColor(0x202020);
    P.SetFont("Arial", {vlx::fsBold}, 20);
    P.PrintText(60, 40, 0, Text);
    Doc.OutlineRoot()->AddChild(Text, 60, 40);
}

// Drawing on the page's canvas, and a metafile recorded apart and played twice, moved and scaled.
void CanvasPage(vlx::TVellix& Doc)
{
    Heading(Doc, "Canvas drawing and metafiles");
    vlx::TCanvas& C = *Doc.CurrentPage()->Canvas();
    C.Pen().SetColor(0x800000);
    C.Pen().SetWidth(3);
    C.Brush().SetColor(0xE0C080);
    C.Rectangle(60, 90, 260, 190);
    C.Brush().SetColor(0x60A0F0);
    C.Ellipse(300, 90, 520, 190);
    C.Pen().SetStyle(vlx::psDash);
    C.Pen().SetWidth(1);
    C.MoveTo(60, 220);
    C.LineTo(520, 220);
    C.Pen().SetStyle(vlx::psSolid);
    C.Brush().SetColor(0x40C040);
    C.Polygon({{60, 360}, {160, 250}, {260, 360}});
    C.Font().SetName("Times New Roman");
    C.Font().SetSize(16);
    C.Font().SetColor(0x202080);
    C.Brush().SetStyle(vlx::bsClear);
    C.TextOut(300, 280, std::string("Text on the canvas"));

    vlx::TMetafile Logo;
    Logo.SetWidth(120);
    Logo.SetHeight(80);
    {
        vlx::TMetafileCanvas L(Logo);
        L.Pen().SetColor(0x404040);
        L.Brush().SetColor(0x2080E0);
        L.RoundRect(0, 0, 120, 80, 20, 20);
        L.Brush().SetColor(0xFFFFFF);
        L.Ellipse(30, 15, 90, 65);
    }
    vlx::TVLXPage& P = *Doc.CurrentPage();
    P.ShowMetafile(Logo, 60, 420, 1, 1);
    P.ShowMetafile(Logo, 240, 420, 2, 1.5);
}

// Barcodes drawn on the page, turned, and one drawn by a configured component.
void BarcodesPage(vlx::TVellix& Doc)
{
    Heading(Doc, "Barcodes");
    vlx::TVLXPage& P = *Doc.CurrentPage();
    P.DrawBarcode(vlx::bcCodeEAN13, 60, 90, 60, 2, 0, "400638133393", true, vlx::clBlack, vlx::clWhite);
    P.DrawBarcode(vlx::bcCode128B, 300, 90, 60, 1, 0, "Vellix 2026", false, 0x800000, vlx::clWhite);
    P.DrawBarcode(vlx::bcCode39, 60, 220, 50, 1, 0, "CODE 39", false, vlx::clBlack, vlx::clWhite);
    P.DrawBarcode(vlx::bcCode_2_5_interleaved, 300, 220, 50, 2, 0, "12345678", false, vlx::clBlack, vlx::clWhite);
    P.DrawBarcode(vlx::bcCodeEAN8, 60, 340, 50, 2, 90, "9638507", true, vlx::clBlack, vlx::clWhite);

    vlx::TVLXBarcode Postal(nullptr);
    Postal.SetTyp(vlx::bcCodePostNet);
    Postal.SetText("12345");
    Postal.SetLeft(300);
    Postal.SetTop(360);
    Postal.SetHeight(20);
    Postal.SetModul(2);
    Postal.SetShowText(vlx::bcoBoth);
    Postal.DrawBarcode(*P.Canvas());
}

void FontsPage(vlx::TVellix& Doc)
{
    Heading(Doc, "Fonts and text");
    vlx::TVLXPage& P = *Doc.CurrentPage();
    struct Sample {
        const char* Face;
        vlx::TFontStyles Style;
        const char* Note;
    };
    const Sample Samples[] = {
        {"Arial", {}, "Arial (Liberation Sans here), embedded under its standard name"},
        {"Times New Roman", {vlx::fsItalic}, "Times New Roman italic"},
        {"Courier New", {vlx::fsBold}, "Courier New bold"},
        {"DejaVu Serif", {}, "DejaVu Serif, embedded as a subset TrueType font"},
        {"DejaVu Sans", {vlx::fsUnderline}, "Underlined (parentheses, backslash \\ and soft\xADhyphen)"},
        {"DejaVu Sans", {vlx::fsStrikeOut}, "Struck out"},
    };
    float Y = 90;
    for (const auto& S : Samples) {
        P.SetFont(S.Face, S.Style, 14);
        P.PrintText(60, Y, 0, S.Note);
        Y += 28;
    }
    P.SetFont("DejaVu Sans", {}, 14);
    P.UnicodeTextOutStr(60, Y, 0, u"Unicode: Žluťoučký kůň — Γρήγορη "
                                  u"καφέ — Быстрая лиса");
    P.SetRGBFillColor(0xB00000);
    P.SetFont("Arial", {}, 16);
    for (int Angle = 0; Angle < 360; Angle += 45)
        P.PrintText(300, 520, Angle, "   turned text");
    P.SetRGBFillColor(0);
    P.SetFont("DejaVu Sans", {}, 12, 0, true);
    P.UnicodeTextOutStr(520, 380, 0, u"VERTICAL");
}

void ParagraphsPage(vlx::TVellix& Doc)
{
    Heading(Doc, "Paragraphs");
    Doc.CurrentPage()->SetFont("Times New Roman", {}, 12);
    const std::string Text =
        "Running text is broken into lines between the margins and carried over to new pages when it "
        "reaches the bottom margin. Each paragraph definition sets its justification, the indent of its "
        "first line and four margins. ";
    const vlx::TVLXJustificationType Kinds[] = {vlx::jtLeft, vlx::jtCenter, vlx::jtRight};
    float Top = 90;
    for (auto Kind : Kinds) {
        Doc.BeginParagraph(Doc.CreateParagraph(24, Kind, 60, 60, Top, 60));
        Doc.CurrentParagraph()->PrintText(Text + Text);
        Top = Doc.CurrentParagraph()->CurrentLine() + 40;
        Doc.EndParagraph();
    }
    Doc.CurrentPage()->SetFont("DejaVu Sans", {}, 12);
    Doc.BeginParagraph(Doc.CreateParagraph(0, vlx::jtLeft, 60, 60, Top, 60));
    Doc.CurrentParagraph()->ShowUnicodeText(
        u"Γρήγορη καφέ αλεπού "
        u"πηδά πάνω από τον τεμ"
        u"πέλη σκύλο. Быстрая "
        u"бурая лиса прыгает "
        u"через ленивую собаку.");
    Doc.EndParagraph();
}

// Pages of named sizes and orientations.
void SizesPages(vlx::TVellix& Doc)
{
    struct Size {
        vlx::TVLXPageSize Kind;
        vlx::TVLXPageOrientation Orientation;
        const char* Name;
    };
    const Size Sizes[] = {
        {vlx::psLetter, vlx::vpoPortrait, "Letter, portrait"},
        {vlx::psA5, vlx::vpoLandscape, "A5, landscape"},
        {vlx::psEnvDL, vlx::vpoLandscape, "DL envelope, landscape"},
    };
    for (const auto& S : Sizes) {
        Doc.AddPage();
        vlx::TVLXPage& P = *Doc.CurrentPage();
        P.SetOrientation(S.Orientation);
        P.SetSize(S.Kind);
        P.SetLineWidth(4);
        P.SetRGBStrokeColor(0x806040);
        P.Rectangle(10, 10, P.Width() - 20, P.Height() - 20);
        P.Stroke();
        Heading(Doc, S.Name);
    }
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
        // Every font travels with the file, the standard faces too.
        Doc.SetStandardFontEmulation(false);
        if (argc > 2 && std::strcmp(argv[2], "--encrypt") == 0) {
            Doc.SetActivateProtection(true);
            Doc.SetCryptKeyLength(vlx::k128);
            Doc.SetUserPassword("user");
            Doc.SetOwnerPassword("owner");
            Doc.SetProtectOptions({vlx::prPrint});
        }
        Doc.BeginDoc();
        vlx::TVLXDocOutlineObject* Root = Doc.OutlineRoot();
        Heading(Doc, "Shapes, colours and lines");
        ShapesPage(*Doc.CurrentPage());
        Doc.AddPage();
        FontsPage(Doc);
        Doc.AddPage();
        ParagraphsPage(Doc);
        Doc.AddPage();
        CanvasPage(Doc);
        Doc.AddPage();
        BarcodesPage(Doc);
        SizesPages(Doc);
        Doc.AddPage();
        OutlinesPage(Doc, *Root->AddChild("Outlines and attachments", 0, 0));
        Doc.AddPage();
        Root->AddChild("Images and annotations", 0, 0);
        ImagesPage(Doc);
        Doc.EndDoc();
    } catch (const std::exception& E) {
        std::fprintf(stderr, "showcase: %s\n", E.what());
        return 1;
    }
    return 0;
}
