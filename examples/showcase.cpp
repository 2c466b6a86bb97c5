// Writes a PDF with a page for each thing the library can draw.
// Usage: showcase OUTPUT.pdf [--encrypt]
#include <vellix/vellix.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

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

// Images in each encoding, turned and masked, with the annotation kinds and a link.
void ImagesPage(vlx::TVellix& Doc, const std::string& NotesFile)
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
    const int Flate = Doc.AddImage(Ramp, vlx::icFlate);
    const int Jpeg = Doc.AddImage(Ramp, vlx::icJpeg);
    const int Fax = Doc.AddImage(Mono, vlx::icCCITT42);
    const int Mask = Doc.AddImage(Mono, vlx::icFlate, true);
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
    P.AddFileAttachmentAnnotation("Notes attached to this document", NotesFile, {60, 510, 76, 530}, 0x0080FF);
    P.OutText(90, 512, 0, "An attached file");
    P.OutText(60, 560, 0, "Links open in the browser:");
    P.PrintHyperlink(200, 560, "https://example.org/vellix", "https://example.org/vellix");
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
        ShapesPage(*Doc.CurrentPage());
        // The attachment is read when it is added; the file is not needed afterwards.
        const std::string Notes = std::string(argv[1]) + ".notes.txt";
        if (std::FILE* F = std::fopen(Notes.c_str(), "wb")) {
            std::fputs("Vellix showcase: this file travels inside the PDF.\n", F);
            std::fclose(F);
        }
        Doc.AddPage();
        ImagesPage(Doc, Notes);
        std::remove(Notes.c_str());
        Doc.EndDoc();
    } catch (const std::exception& E) {
        std::fprintf(stderr, "showcase: %s\n", E.what());
        return 1;
    }
    return 0;
}
