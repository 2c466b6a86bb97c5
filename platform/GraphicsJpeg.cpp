// TJPEGImage on libjpeg. libjpeg reports fatal errors through a callback that must not return;
// the callback long-jumps back into the plain C-style functions below, which hold no C++
// objects with destructors, and those return a status that the class turns into an exception.
#include "Graphics.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace vlx {

namespace {

struct ErrorManager {
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

extern "C" void JpegErrorExit(j_common_ptr Info)
{
    auto* E = reinterpret_cast<ErrorManager*>(Info->err);
    (*Info->err->format_message)(Info, E->Message);
    std::longjmp(E->Jump, 1);
}

// Warnings are ignored, except running out of data: the rest would be invented grey.
extern "C" void JpegEmitMessage(j_common_ptr Info, int Level)
{
    if (Level < 0 && Info->err->msg_code == JWRN_JPEG_EOF) JpegErrorExit(Info);
}

// A progressive file may repeat scans without end, each a pass over every block of the image;
// past this many scans it is taken as damaged.
constexpr int kMaxJpegScans = 500;

extern "C" void JpegProgress(j_common_ptr Info)
{
    if (Info->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(Info)->input_scan_number > kMaxJpegScans) {
        std::snprintf(reinterpret_cast<ErrorManager*>(Info->err)->Message, JMSG_LENGTH_MAX, "too many scans");
        std::longjmp(reinterpret_cast<ErrorManager*>(Info->err)->Jump, 1);
    }
}

void InitErrors(ErrorManager& E)
{
    jpeg_std_error(&E.Pub);
    E.Pub.error_exit = JpegErrorExit;
    E.Pub.emit_message = JpegEmitMessage;
    E.Message[0] = '\0';
}

struct JpegHeader {
    unsigned Width;
    unsigned Height;
    bool Gray;  // one component
};

// Reads the header into Out; then, when Top is given, decodes into rows of Stride bytes from
// Top downwards (Stride may be negative): three bytes blue, green, red per pixel, or one grey
// byte when Gray. Scratch holds four bytes per pixel.
bool DecodeJpeg(const unsigned char* Data, std::size_t Size, JpegHeader* Out, bool Gray, unsigned char* Top,
                std::ptrdiff_t Stride, unsigned char* Scratch, ErrorManager* E)
{
    jpeg_decompress_struct Info;
    Info.err = &E->Pub;
    if (setjmp(E->Jump)) {
        jpeg_destroy_decompress(&Info);
        return false;
    }
    jpeg_create_decompress(&Info);
    jpeg_progress_mgr Progress {};
    Progress.progress_monitor = JpegProgress;
    Info.progress = &Progress;
    // Progressive images keep all coefficients in memory; bound that by the pixel cap too.
    Info.mem->max_memory_to_use = static_cast<long>(MaxImagePixels * 8);
    jpeg_mem_src(&Info, Data, static_cast<unsigned long>(Size));
    jpeg_read_header(&Info, TRUE);
    Out->Width = Info.image_width;
    Out->Height = Info.image_height;
    Out->Gray = Info.num_components == 1;
    if (Top == nullptr) {
        jpeg_destroy_decompress(&Info);
        return true;
    }
    const bool Cmyk = Info.jpeg_color_space == JCS_CMYK || Info.jpeg_color_space == JCS_YCCK;
    const bool Adobe = Info.saw_Adobe_marker;
    if (Gray)
        Info.out_color_space = JCS_GRAYSCALE;
    else
        Info.out_color_space = Cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_start_decompress(&Info);
    const unsigned W = Info.output_width;
    while (Info.output_scanline < Info.output_height) {
        unsigned char* Row = Top + Stride * static_cast<std::ptrdiff_t>(Info.output_scanline);
        JSAMPROW Target = Cmyk && !Gray ? Scratch : Row;
        jpeg_read_scanlines(&Info, &Target, 1);
        if (Cmyk && !Gray)
            for (unsigned X = 0; X < W; ++X) {
                unsigned C = Scratch[4 * X], M = Scratch[4 * X + 1], Y = Scratch[4 * X + 2], K = Scratch[4 * X + 3];
                if (!Adobe) {  // Adobe writes inverted CMYK
                    C = 255 - C, M = 255 - M, Y = 255 - Y, K = 255 - K;
                }
                Row[3 * X] = static_cast<unsigned char>(Y * K / 255);
                Row[3 * X + 1] = static_cast<unsigned char>(M * K / 255);
                Row[3 * X + 2] = static_cast<unsigned char>(C * K / 255);
            }
    }
    jpeg_finish_decompress(&Info);
    jpeg_destroy_decompress(&Info);
    return true;
}

// Compresses rows (as DecodeJpeg lays them out); *Out is malloc'ed and freed by the caller.
bool EncodeJpeg(const unsigned char* Top, std::ptrdiff_t Stride, unsigned W, unsigned H, bool Gray, int Quality,
                unsigned char** Out, unsigned long* OutSize, ErrorManager* E)
{
    jpeg_compress_struct Info;
    Info.err = &E->Pub;
    *Out = nullptr;
    *OutSize = 0;
    if (setjmp(E->Jump)) {
        jpeg_destroy_compress(&Info);
        std::free(*Out);
        *Out = nullptr;
        return false;
    }
    jpeg_create_compress(&Info);
    jpeg_mem_dest(&Info, Out, OutSize);
    Info.image_width = W;
    Info.image_height = H;
    Info.input_components = Gray ? 1 : 3;
    Info.in_color_space = Gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&Info);
    jpeg_set_quality(&Info, Quality, TRUE);
    jpeg_start_compress(&Info, TRUE);
    while (Info.next_scanline < H) {
        JSAMPROW Row = const_cast<unsigned char*>(Top + Stride * static_cast<std::ptrdiff_t>(Info.next_scanline));
        jpeg_write_scanlines(&Info, &Row, 1);
    }
    jpeg_finish_compress(&Info);
    jpeg_destroy_compress(&Info);
    return true;
}

[[noreturn]] void JpegFailed(const ErrorManager& E)
{
    throw EInvalidGraphic(std::string("JPEG error: ") + E.Message + ".");
}

}  // namespace

TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::SetCompressionQuality(int Value)
{
    FQuality = Value < 1 ? 1 : (Value > 100 ? 100 : Value);
}

void TJPEGImage::SetGrayscale(bool Value)
{
    if (Value == FGrayscale) return;
    FGrayscale = Value;
    if (!FData.empty()) FBitmap.reset();  // decoded again in the new colours
}

void TJPEGImage::LoadFromStream(TStream& Stream)
{
    const std::int64_t Left = Stream.Size() - Stream.Position();
    std::vector<std::uint8_t> Data(static_cast<std::size_t>(Left > 0 ? Left : 0));
    if (!Data.empty()) Stream.ReadBuffer(Data.data(), Data.size());
    ErrorManager E;
    InitErrors(E);
    JpegHeader H{};
    if (Data.empty()) throw EInvalidGraphic("JPEG error: the data is empty.");
    if (!DecodeJpeg(Data.data(), Data.size(), &H, false, nullptr, 0, nullptr, &E)) JpegFailed(E);
    if (static_cast<std::int64_t>(H.Width) * H.Height > MaxImagePixels)
        throw EInvalidGraphic("Image is too large: " + std::to_string(H.Width) + " x " + std::to_string(H.Height) +
                              " pixels.");
    FData = std::move(Data);
    FWidth = static_cast<int>(H.Width);
    FHeight = static_cast<int>(H.Height);
    FBitmap.reset();
}

const TBitmap& TJPEGImage::Bitmap() const
{
    if (FBitmap) return *FBitmap;
    auto B = std::make_unique<TBitmap>();
    if (FData.empty()) {
        FBitmap = std::move(B);
        return *FBitmap;
    }
    ErrorManager E;
    InitErrors(E);
    JpegHeader H{};
    if (!DecodeJpeg(FData.data(), FData.size(), &H, false, nullptr, 0, nullptr, &E)) JpegFailed(E);
    const bool Gray = FGrayscale || H.Gray;
    B->SetPixelFormat(Gray ? pf8bit : pf24bit);
    B->SetSize(static_cast<int>(H.Width), static_cast<int>(H.Height));
    if (Gray) {
        std::vector<TRGBQuad> Pal(256);
        for (int I = 0; I < 256; ++I) {
            const auto V = static_cast<std::uint8_t>(I);
            Pal[static_cast<std::size_t>(I)] = TRGBQuad{V, V, V, 0};
        }
        B->SetPalette(std::move(Pal));
    }
    if (!B->Empty()) {
        std::vector<unsigned char> Scratch(static_cast<std::size_t>(H.Width) * 4);
        const auto Stride = -static_cast<std::ptrdiff_t>(B->BytesPerScanLine());
        if (!DecodeJpeg(FData.data(), FData.size(), &H, Gray, B->ScanLine(0), Stride, Scratch.data(), &E))
            JpegFailed(E);
    }
    FBitmap = std::move(B);
    return *FBitmap;
}

void TJPEGImage::Assign(const TGraphic& Source)
{
    if (&Source == this) return;
    if (const auto* J = dynamic_cast<const TJPEGImage*>(&Source)) {
        FData = J->FData;
        FWidth = J->FWidth;
        FHeight = J->FHeight;
        FGrayscale = J->FGrayscale;
        FQuality = J->FQuality;
        FBitmap = J->FBitmap ? std::make_unique<TBitmap>() : nullptr;
        if (FBitmap) FBitmap->Assign(*J->FBitmap);
        return;
    }
    const auto* B = dynamic_cast<const TBitmap*>(&Source);
    if (B == nullptr) throw EInvalidGraphic("Cannot assign this graphic to a JPEG image.");
    auto Copy = std::make_unique<TBitmap>();
    Copy->Assign(*B);
    FData.clear();
    FWidth = Copy->Width();
    FHeight = Copy->Height();
    FBitmap = std::move(Copy);
}

void TJPEGImage::Compress()
{
    if (!FData.empty() || !FBitmap || FBitmap->Empty()) return;
    TBitmap Rows;
    Rows.Assign(*FBitmap);
    if (FGrayscale) {
        // Grey levels as an 8-bit bitmap whose index is the level.
        TBitmap Gray;
        Gray.SetPixelFormat(pf8bit);
        Gray.SetSize(Rows.Width(), Rows.Height());
        for (int Y = 0; Y < Rows.Height(); ++Y)
            for (int X = 0; X < Rows.Width(); ++X) {
                const TRGBQuad Q = ColorToRGBQuad(Rows.Pixels(X, Y));
                Gray.SetPixelValue(X, Y, (Q.rgbRed * 299u + Q.rgbGreen * 587u + Q.rgbBlue * 114u + 500) / 1000);
            }
        Rows.Assign(Gray);
    } else {
        Rows.SetPixelFormat(pf24bit);
    }
    ErrorManager E;
    InitErrors(E);
    unsigned char* Out = nullptr;
    unsigned long OutSize = 0;
    const auto Stride = -static_cast<std::ptrdiff_t>(Rows.BytesPerScanLine());
    if (!EncodeJpeg(Rows.ScanLine(0), Stride, static_cast<unsigned>(Rows.Width()), static_cast<unsigned>(Rows.Height()),
                    FGrayscale, FQuality, &Out, &OutSize, &E))
        JpegFailed(E);
    FData.assign(Out, Out + OutSize);
    std::free(Out);
}

void TJPEGImage::SaveToStream(TStream& Stream)
{
    Compress();
    if (FData.empty()) throw EInvalidGraphic("JPEG error: there is no image to save.");
    Stream.WriteBuffer(FData.data(), FData.size());
}

}  // namespace vlx
