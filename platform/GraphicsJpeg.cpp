// TJPEGImage on libjpeg. libjpeg reports fatal errors through a callback that must not return;
// the callback long-jumps back into the plain C-style functions below, which hold no C++
// objects with destructors, and those return a status that the class turns into an exception.
#include "Graphics.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <exception>
#include <algorithm>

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

// Warnings are ignored, except data that ends before the image does (the end of the input, or a
// marker inside the scan data): the rest would be invented grey.
extern "C" void JpegEmitMessage(j_common_ptr Info, int Level)
{
    if (Level < 0 && (Info->err->msg_code == JWRN_JPEG_EOF || Info->err->msg_code == JWRN_HIT_MARKER))
        JpegErrorExit(Info);
}

// A progressive file may repeat scans without end, each a pass over every block of the image;
// past this many scans it is taken as damaged.
constexpr int kMaxJpegScans = 500;

[[noreturn]] void JpegFail(j_common_ptr Info, const char* Why)
{
    std::snprintf(reinterpret_cast<ErrorManager*>(Info->err)->Message, JMSG_LENGTH_MAX, "%s", Why);
    std::longjmp(reinterpret_cast<ErrorManager*>(Info->err)->Jump, 1);
}

extern "C" void JpegProgress(j_common_ptr Info)
{
    if (Info->is_decompressor && reinterpret_cast<j_decompress_ptr>(Info)->input_scan_number > kMaxJpegScans)
        JpegFail(Info, "too many scans");
}

void InitErrors(ErrorManager& E)
{
    jpeg_std_error(&E.Pub);
    E.Pub.error_exit = JpegErrorExit;
    E.Pub.emit_message = JpegEmitMessage;
    E.Message[0] = '\0';
}

// Huffman coding spends at least one bit on every 8 x 8 block of every component (the DC
// difference of the first scan), so shorter data cannot hold the frame's rows. Arithmetic
// coding has no such floor.
bool DataCanHoldFrame(const jpeg_decompress_struct& Info, std::size_t Size)
{
    if (Info.arith_code) return true;
    std::uint64_t Blocks = 0;
    int MaxH = 1, MaxV = 1;
    for (int C = 0; C < Info.num_components; ++C) {
        MaxH = std::max(MaxH, Info.comp_info[C].h_samp_factor);
        MaxV = std::max(MaxV, Info.comp_info[C].v_samp_factor);
    }
    for (int C = 0; C < Info.num_components; ++C) {
        const std::uint64_t W = (std::uint64_t{Info.image_width} * Info.comp_info[C].h_samp_factor + 8 * MaxH - 1) / (8 * MaxH);
        const std::uint64_t H = (std::uint64_t{Info.image_height} * Info.comp_info[C].v_samp_factor + 8 * MaxV - 1) / (8 * MaxV);
        Blocks += W * H;
    }
    return Blocks / 8 <= Size;
}

struct JpegHeader {
    unsigned Width;
    unsigned Height;
    bool Gray;  // one component
};

// Receives each decoded row in turn (Y from 0, the top); false stops the decoding.
using RowTaker = bool (*)(void* User, unsigned Y, const unsigned char* Row);

// Reads the header into Out; then, when Take is given, decodes the rows, three bytes blue, green,
// red per pixel or one grey byte when Gray, into Scratch (four bytes per pixel) and hands each
// to Take. Without Take and with Check set, decodes the scan data keeping no row (Scratch
// takes one).
// Returns 0 on success, 1 on a libjpeg error (in E), 2 when Take stopped.
int DecodeJpeg(const unsigned char* Data, std::size_t Size, JpegHeader* Out, bool Gray, RowTaker Take,
               void* User, unsigned char* Scratch, bool Check, ErrorManager* E)
{
    jpeg_decompress_struct Info;
    Info.err = &E->Pub;
    if (setjmp(E->Jump)) {
        jpeg_destroy_decompress(&Info);
        return 1;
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
    if (!DataCanHoldFrame(Info, Size))
        JpegFail(reinterpret_cast<j_common_ptr>(&Info), "the data ends before the image's rows");
    if (Take == nullptr && !Check) {
        jpeg_destroy_decompress(&Info);
        return 0;
    }
    const bool Cmyk = Info.jpeg_color_space == JCS_CMYK || Info.jpeg_color_space == JCS_YCCK;
    const bool Adobe = Info.saw_Adobe_marker;
    if (Gray)
        Info.out_color_space = JCS_GRAYSCALE;
    else if (Take)
        Info.out_color_space = Cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_start_decompress(&Info);
    if (Take == nullptr) {
        // Skipped rows still pass every block through the entropy decoder, which is what finds
        // data cut short; a skip to the very end would read nothing, so the last row is read.
        // Arithmetic-coded rows are read, not skipped.
        if (Info.output_height > 1 && !Info.arith_code) jpeg_skip_scanlines(&Info, Info.output_height - 1);
        JSAMPROW Last = Scratch;
        while (Info.output_scanline < Info.output_height) jpeg_read_scanlines(&Info, &Last, 1);
        jpeg_finish_decompress(&Info);
        jpeg_destroy_decompress(&Info);
        return 0;
    }
    const unsigned W = Info.output_width;
    unsigned char* const Row = Scratch;
    while (Info.output_scanline < Info.output_height) {
        const unsigned Y = Info.output_scanline;
        JSAMPROW Target = Scratch;
        jpeg_read_scanlines(&Info, &Target, 1);
        if (Cmyk && !Gray)
            for (unsigned X = 0; X < W; ++X) {  // in place: pixel X's three bytes end before its four
                unsigned C = Scratch[4 * X], M = Scratch[4 * X + 1], Yl = Scratch[4 * X + 2], K = Scratch[4 * X + 3];
                if (!Adobe) {  // Adobe writes inverted CMYK
                    C = 255 - C, M = 255 - M, Yl = 255 - Yl, K = 255 - K;
                }
                Row[3 * X] = static_cast<unsigned char>(Yl * K / 255);
                Row[3 * X + 1] = static_cast<unsigned char>(M * K / 255);
                Row[3 * X + 2] = static_cast<unsigned char>(C * K / 255);
            }
        if (!Take(User, Y, Row)) {
            jpeg_destroy_decompress(&Info);
            return 2;
        }
    }
    jpeg_finish_decompress(&Info);
    jpeg_destroy_decompress(&Info);
    return 0;
}

// The steps of a row-by-row compression; each returns false on a libjpeg error (in E). A
// failed step leaves Info to be destroyed by EndEncode.
bool StartEncode(jpeg_compress_struct* Info, ErrorManager* E, unsigned W, unsigned H, bool Gray, int Quality,
                 unsigned char** Out, unsigned long* OutSize)
{
    Info->err = &E->Pub;
    if (setjmp(E->Jump)) return false;
    jpeg_create_compress(Info);
    jpeg_mem_dest(Info, Out, OutSize);
    Info->image_width = W;
    Info->image_height = H;
    Info->input_components = Gray ? 1 : 3;
    Info->in_color_space = Gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(Info);
    jpeg_set_quality(Info, Quality, TRUE);
    jpeg_start_compress(Info, TRUE);
    return true;
}

bool EncodeRow(jpeg_compress_struct* Info, ErrorManager* E, const unsigned char* Row)
{
    if (setjmp(E->Jump)) return false;
    JSAMPROW R = const_cast<unsigned char*>(Row);
    jpeg_write_scanlines(Info, &R, 1);
    return true;
}

bool FinishEncode(jpeg_compress_struct* Info, ErrorManager* E)
{
    if (setjmp(E->Jump)) return false;
    jpeg_finish_compress(Info);
    return true;
}

[[noreturn]] void JpegFailed(const ErrorManager& E)
{
    throw EInvalidGraphic(std::string("JPEG error: ") + E.Message + ".");
}

}  // namespace

TJPEGImage::~TJPEGImage() = default;

struct TJPEGRowEncoder::State {
    jpeg_compress_struct Info;
    ErrorManager E;
    unsigned char* Out = nullptr;
    unsigned long OutSize = 0;
    bool Created = false;
};

TJPEGRowEncoder::TJPEGRowEncoder(int Width, int Height, bool Gray, int Quality) : F(std::make_unique<State>())
{
    InitErrors(F->E);
    std::memset(&F->Info, 0, sizeof F->Info);
    F->Created = true;
    if (!StartEncode(&F->Info, &F->E, static_cast<unsigned>(Width), static_cast<unsigned>(Height), Gray,
                     Quality < 1 ? 1 : (Quality > 100 ? 100 : Quality), &F->Out, &F->OutSize)) {
        jpeg_destroy_compress(&F->Info);
        std::free(F->Out);
        F->Out = nullptr;
        F->Created = false;
        JpegFailed(F->E);
    }
}

TJPEGRowEncoder::~TJPEGRowEncoder()
{
    if (F->Created) jpeg_destroy_compress(&F->Info);
    std::free(F->Out);
}

void TJPEGRowEncoder::WriteRow(const std::uint8_t* Row)
{
    if (!EncodeRow(&F->Info, &F->E, Row)) JpegFailed(F->E);
}

void TJPEGRowEncoder::Finish(TStream& Dest)
{
    if (!FinishEncode(&F->Info, &F->E)) JpegFailed(F->E);
    Dest.WriteBuffer(F->Out, F->OutSize);
}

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
    if (DecodeJpeg(Data.data(), Data.size(), &H, false, nullptr, nullptr, nullptr, false, &E) != 0) JpegFailed(E);
    if (static_cast<std::int64_t>(H.Width) * H.Height > MaxImagePixels)
        throw EInvalidGraphic("Image is too large: " + std::to_string(H.Width) + " x " + std::to_string(H.Height) +
                              " pixels.");
    FData = std::move(Data);
    FWidth = static_cast<int>(H.Width);
    FHeight = static_cast<int>(H.Height);
    FBitmap.reset();
}

namespace {

// Images past this many pixels are checked before their bitmap is allocated.
constexpr std::int64_t kCheckFirstPixels = std::int64_t{1} << 22;

struct RowCall {
    const std::function<void(int, const std::uint8_t*)>* Take;
    std::exception_ptr Failure;
};

bool CallRow(void* User, unsigned Y, const unsigned char* Row)
{
    auto* C = static_cast<RowCall*>(User);
    try {
        (*C->Take)(static_cast<int>(Y), Row);
        return true;
    } catch (...) {
        C->Failure = std::current_exception();
        return false;
    }
}

}  // namespace

bool TJPEGImage::DecodedGray() const
{
    if (FData.empty()) return FBitmap && FBitmap->PixelFormat() == pf8bit;
    ErrorManager E;
    InitErrors(E);
    JpegHeader H{};
    if (DecodeJpeg(FData.data(), FData.size(), &H, false, nullptr, nullptr, nullptr, false, &E) != 0) JpegFailed(E);
    return FGrayscale || H.Gray;
}

void TJPEGImage::DecodeRows(const std::function<void(int, const std::uint8_t*)>& Take) const
{
    if (FData.empty()) return;
    const bool Gray = DecodedGray();
    ErrorManager E;
    InitErrors(E);
    JpegHeader H{};
    std::vector<unsigned char> Scratch(static_cast<std::size_t>(FWidth) * 4);
    RowCall Call{&Take, nullptr};
    const int R = DecodeJpeg(FData.data(), FData.size(), &H, Gray, CallRow, &Call, Scratch.data(), false, &E);
    if (Call.Failure) std::rethrow_exception(Call.Failure);
    if (R != 0) JpegFailed(E);
}

void TJPEGImage::Check() const
{
    if (FData.empty()) return;
    ErrorManager E;
    InitErrors(E);
    JpegHeader H{};
    std::vector<unsigned char> Scratch(static_cast<std::size_t>(FWidth) * 4);
    if (DecodeJpeg(FData.data(), FData.size(), &H, false, nullptr, nullptr, Scratch.data(), true, &E) != 0)
        JpegFailed(E);
}

const TBitmap& TJPEGImage::Bitmap() const
{
    if (FBitmap) return *FBitmap;
    auto B = std::make_unique<TBitmap>();
    if (!FData.empty()) {
        const bool Gray = DecodedGray();  // also refuses data too short for the frame's rows
        // A large image is allocated only once its data has been read through to the last row.
        if (static_cast<std::int64_t>(FWidth) * FHeight > kCheckFirstPixels) Check();
        B->SetPixelFormat(Gray ? pf8bit : pf24bit);
        B->SetSize(FWidth, FHeight);
        if (Gray) {
            std::vector<TRGBQuad> Pal(256);
            for (int I = 0; I < 256; ++I) {
                const auto V = static_cast<std::uint8_t>(I);
                Pal[static_cast<std::size_t>(I)] = TRGBQuad{V, V, V, 0};
            }
            B->SetPalette(std::move(Pal));
        }
        const std::size_t Bytes = static_cast<std::size_t>(FWidth) * (Gray ? 1 : 3);
        TBitmap& Target = *B;
        DecodeRows([&](int Y, const std::uint8_t* Row) { std::memcpy(Target.ScanLine(Y), Row, Bytes); });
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
    TJPEGRowEncoder Encoder(Rows.Width(), Rows.Height(), FGrayscale, FQuality);
    for (int Y = 0; Y < Rows.Height(); ++Y) Encoder.WriteRow(Rows.ScanLine(Y));
    TMemoryStream Out;
    Encoder.Finish(Out);
    FData.assign(Out.Memory(), Out.Memory() + Out.Data().size());
}

void TJPEGImage::SaveToStream(TStream& Stream)
{
    Compress();
    if (FData.empty()) throw EInvalidGraphic("JPEG error: there is no image to save.");
    Stream.WriteBuffer(FData.data(), FData.size());
}

}  // namespace vlx
