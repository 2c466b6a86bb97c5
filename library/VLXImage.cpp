/*
 * Turns pixels into the compressed data stream and matching dictionary of a PDF image object.
 * There are two ways in: one constructor takes a size and then rows through AddRow until Finish,
 * the other encodes a whole graphic at once. RowEncoder does the compression for the row route and
 * for bitmaps and decoded JPEGs; JPEG data that is kept, other graphics and fax images built from
 * a graphic bypass it. SetupImageDictionary comes last because it describes what was encoded. On
 * the row route Finish must follow the last row, and after it the object accepts no more.
 */
#include "VLXImage.h"

#include <algorithm>
#include <cstdio>

#include "VLXCCITT.h"
#include "VLXZLib.h"

namespace vlx {

// Encodes rows as they come into Dest. Flate takes blue, green, red rows (written as red, green,
// blue samples) or, when Indexed, one palette index a pixel; JPEG blue, green, red rows; the
// fax codes blue, green, red rows, a pixel below mid luminance black. An image without pixels
// writes nothing.
struct TVLXImage::RowEncoder {
    RowEncoder(TStream& ADest, int AWidth, int AHeight, std::int32_t ACode, std::int32_t Quality, bool AIndexed)
        : Dest(ADest), Width(AWidth), Height(AHeight), Code(ACode), Indexed(AIndexed)
    {
        // Without pixels no encoder is created, so Finish has nothing to flush and the stream
        // stays empty.
        if (Width <= 0 || Height <= 0)
            return;
        if (Code == imJpeg) {
            Jpeg = std::make_unique<TJPEGRowEncoder>(Width, Height, false, Quality);
        } else if (Code == imCCITT31 || Code == imCCITT32 || Code == imCCITT42) {
            Fax = std::make_unique<TVCCITTCompression>();
            Fax->SetCompressionType(Code == imCCITT31 ? CCITT31D : Code == imCCITT32 ? CCITT32D : CCITT42D);
            Fax->SetStream(&Dest);
            Fax->BeginRows(Width);
            // One bit a pixel, rounded up to whole bytes: a width of 10 gives 17 / 8 = 2 bytes.
            Row.resize((static_cast<std::size_t>(Width) + 7) / 8);
        } else {
            Deflate = std::make_unique<TZCompressionStream>(Dest, zcMax);
            if (!Indexed)
                Row.resize(static_cast<std::size_t>(Width) * 3);
        }
    }

    void Add(const std::uint8_t* Src)
    {
        // Rows are counted even when no encoder exists, so an image of height 0 refuses its first
        // row.
        if (Rows >= Height)
            throw Exception("More rows than the image's height.");
        ++Rows;
        const auto W = static_cast<std::size_t>(Width);
        if (Jpeg) {
            Jpeg->WriteRow(Src);
        } else if (Fax) {
            // The loop below only sets bits, so black pixels of the previous row would remain
            // without this.
            std::fill(Row.begin(), Row.end(), 0);
            // The weights add up to 1000, which keeps the test in integers: grey 127 gives 127000
            // and is black, grey 128 gives 128000 and stays white. The leftmost pixel is the
            // highest bit, so X = 10 sets 0x80 >> 2 = 0x20 in byte 1.
            for (std::size_t X = 0; X < W; ++X, Src += 3)
                if (Src[2] * 299 + Src[1] * 587 + Src[0] * 114 < 128 * 1000)
                    Row[X >> 3] = static_cast<std::uint8_t>(Row[X >> 3] | (0x80 >> (X & 7)));
            Fax->EncodeRow(Row.data());
        } else if (Deflate && Indexed) {
            // Exactly W bytes are passed on, so any padding at the end of a bitmap scan line stays
            // out of the data.
            Deflate->WriteBuffer(Src, W);
        } else if (Deflate) {
            for (std::size_t X = 0; X < W; ++X) {  // blue, green, red -> red, green, blue
                Row[3 * X] = Src[3 * X + 2];
                Row[3 * X + 1] = Src[3 * X + 1];
                Row[3 * X + 2] = Src[3 * X];
            }
            Deflate->WriteBuffer(Row.data(), Row.size());
        }
    }

    void Finish()
    {
        // Too few rows would contradict the Height entry of the dictionary. The width test lets an
        // image of width 0 finish without rows.
        if (Rows < Height && Width > 0)
            throw Exception("The image's rows are incomplete.");
        if (Jpeg)
            Jpeg->Finish(Dest);
        else if (Fax)
            Fax->EndRows();
        else if (Deflate)
            Deflate->Finish();
    }

    // Borrowed: the stream must outlive the encoder, which writes to it up to the end of Finish.
    TStream& Dest;
    int Width, Height;
    std::int32_t Code;
    bool Indexed;
    int Rows = 0;
    // At most one of these three is set, and that choice decides how Add and Finish treat a row.
    std::unique_ptr<TZCompressionStream> Deflate;
    std::unique_ptr<TJPEGRowEncoder> Jpeg;
    std::unique_ptr<TVCCITTCompression> Fax;
    // Scratch row reused by each Add: packed bits for fax, red, green, blue samples for Flate. It
    // stays empty for JPEG and indexed rows, which are passed on directly.
    std::vector<std::uint8_t> Row;
};

// Defined here because destroying FRows needs the complete RowEncoder type.
TVLXImage::~TVLXImage() = default;

TVLXImage::TVLXImage(int Width, int Height, std::int32_t Compression, std::int32_t FJpegQuality)
    : TVLXStreamObject(nullptr)
{
    Stream = std::make_unique<TMemoryStream>();
    // A code outside the range becomes Flate here, so rows always have an encoding; the
    // constructor from a graphic writes nothing for such a code.
    if (Compression < imJpeg || Compression > imCCITT42)
        Compression = imFlate;
    FRows = std::make_unique<RowEncoder>(*Stream, Width, Height, Compression, FJpegQuality, false);
}

void TVLXImage::AddRow(const std::uint8_t* Bgr)
{
    if (!FRows)
        throw Exception("The image takes no rows.");
    FRows->Add(Bgr);
}

// Ends the encoder before rewinding, since it may still hold data to write. FRows is released last
// because the dictionary takes its size and code from it; a second Finish or a later AddRow then
// throws.
void TVLXImage::Finish(const std::string& Name)
{
    if (!FRows)
        throw Exception("The image takes no rows.");
    FRows->Finish();
    Stream->SetPosition(0);
    SetupImageDictionary(FRows->Width, FRows->Height, FRows->Code, Name, nullptr, nullptr, false, {});
    FRows.reset();
}

// Gives 0 once Finish has released the encoder, and for an image built from a graphic.
int TVLXImage::RowsWidth() const { return FRows ? FRows->Width : 0; }
int TVLXImage::RowsHeight() const { return FRows ? FRows->Height : 0; }

TVLXImage::TVLXImage(const TGraphic& AImage, std::int32_t Compression, bool IsMask, std::unique_ptr<TVLXLink> MaskLink,
                     const std::string& Name, std::int32_t FJpegQuality)
    : TVLXStreamObject(nullptr)
{
    // The data stream is filled by the encoding step below; a code we do not know leaves both
    // the dictionary and the data empty.
    Stream = std::make_unique<TMemoryStream>();
    // A mask is 1-bit fax data whatever code the caller passed. FIsMask must be set before
    // SetupImageDictionary runs, which reads it.
    if (IsMask) {
        FIsMask = true;
        Compression = imCCITT42;
    }
    switch (Compression) {
    case imJpeg: {
        const auto* Jpeg = dynamic_cast<const TJPEGImage*>(&AImage);
        const auto* Source = dynamic_cast<const TBitmap*>(&AImage);
        int W = AImage.Width(), H = AImage.Height();
        if (Jpeg && !Jpeg->Data().empty()) {
            // Kept byte for byte, once the decoder has read all of it: data cut short is refused.
            Jpeg->Check();
            Stream->WriteBuffer(Jpeg->Data().data(), Jpeg->Data().size());
        } else if (Source) {
            // Compressed row by row at the quality, with no copy of a 24-bit bitmap.
            TBitmap Converted;
            // Converted is declared outside this block because Source may point to it while the
            // rows are read.
            if (Source->PixelFormat() != pf24bit) {
                Converted.Assign(*Source);
                Converted.SetPixelFormat(pf24bit);
                Source = &Converted;
            }
            RowEncoder Rows(*Stream, W, H, imJpeg, FJpegQuality, false);
            for (int Y = 0; Y < H; ++Y)
                Rows.Add(Source->ScanLine(Y));
            Rows.Finish();
        } else {
            TJPEGImage J;
            J.Assign(AImage);
            J.SetCompressionQuality(FJpegQuality);
            W = J.Width(), H = J.Height();
            if (!J.Empty())
                J.SaveToStream(*Stream);
        }
        Stream->SetPosition(0);
        // The colour space is read from the finished data, so the dictionary agrees with it
        // whichever of the three branches produced it.
        const JpegColour C = ScanJpeg(Stream->Memory(), Stream->Data().size());
        SetupImageDictionary(W, H, imJpeg, Name, std::move(MaskLink), nullptr, false, C);
        break;
    }
    case imFlate: {
        const auto* Jpeg = dynamic_cast<const TJPEGImage*>(&AImage);
        if (Jpeg && !Jpeg->Data().empty()) {
            // Decoded row by row into the deflater: no decoded copy is held.
            TBitmap Grey;  // only the palette: grey levels as indices, as Bitmap() gives them
            // Needed before decoding starts, because it fixes whether a row holds one byte a pixel
            // or three.
            const bool Indexed = Jpeg->DecodedGray();
            if (Indexed) {
                Grey.SetPixelFormat(pf8bit);
                std::vector<TRGBQuad> Pal(256);
                for (std::size_t I = 0; I < Pal.size(); ++I) {
                    const auto V = static_cast<std::uint8_t>(I);
                    Pal[I] = TRGBQuad{V, V, V, 0};
                }
                Grey.SetPalette(std::move(Pal));
            }
            RowEncoder Rows(*Stream, Jpeg->Width(), Jpeg->Height(), imFlate, 0, Indexed);
            // The row number is ignored, so the rows must arrive in order; Finish throws if any
            // are missing.
            Jpeg->DecodeRows([&](int, const std::uint8_t* Row) { Rows.Add(Row); });
            Rows.Finish();
            Stream->SetPosition(0);
            SetupImageDictionary(Jpeg->Width(), Jpeg->Height(), imFlate, Name, std::move(MaskLink), &Grey, Indexed, {});
            break;
        }
        // A bitmap already in the pixel format of its samples is read as it is, any other copied.
        const TBitmap* Source = Jpeg ? &Jpeg->Bitmap() : dynamic_cast<const TBitmap*>(&AImage);
        TBitmap Converted;
        if (!Source || (Source->PixelFormat() != pf8bit && Source->PixelFormat() != pf24bit)) {
            Converted.Assign(AImage);
            // Palette formats widen to 8-bit indices and all others become 24-bit, the only two
            // layouts the Flate encoder handles.
            Converted.SetPixelFormat(TBitmap::IsIndexed(Converted.PixelFormat()) ? pf8bit : pf24bit);
            Source = &Converted;
        }
        const bool Indexed = Source->PixelFormat() == pf8bit;
        RowEncoder Rows(*Stream, Source->Width(), Source->Height(), imFlate, 0, Indexed);
        for (int Y = 0; Y < Source->Height(); ++Y)
            Rows.Add(Source->ScanLine(Y));
        Rows.Finish();
        Stream->SetPosition(0);
        SetupImageDictionary(Source->Width(), Source->Height(), imFlate, Name, std::move(MaskLink), Source, Indexed, {});
        break;
    }
    case imCCITT31:
    case imCCITT32:
    case imCCITT42: {
        // This copy supplies only the size and the emptiness test; the encoder reads AImage
        // itself. An empty graphic still gets a dictionary, with an empty stream.
        TBitmap B;
        B.Assign(AImage);
        if (!B.Empty()) {
            // Indexed by distance from imCCITT31, so the three codes must stay consecutive and in
            // this order.
            static const std::int32_t Types[] = {31, 32, 42};
            TVCCITTCompression Encoder;
            Encoder.CompressImage(AImage, Types[Compression - imCCITT31], Stream.get());
            Stream->SetPosition(0);
        }
        SetupImageDictionary(B.Width(), B.Height(), Compression, Name, std::move(MaskLink), nullptr, false, {});
        break;
    }
    default: break;
    }
}

// Walks the marker segments up to the first scan to find the component count and Adobe's APP14
// mark. Data that does not start as a JPEG, or breaks off, returns what was found so far.
TVLXImage::JpegColour TVLXImage::ScanJpeg(const std::uint8_t* Data, std::size_t Size)
{
    JpegColour R;
    bool Adobe = false;
    if (Size < 4 || Data[0] != 0xFF || Data[1] != 0xD8)
        return R;
    std::size_t Pos = 2;
    while (Pos + 4 <= Size) {
        if (Data[Pos] != 0xFF)
            break;
        const std::uint8_t M = Data[Pos + 1];
        if (M == 0xFF) {  // fill byte
            ++Pos;
            continue;
        }
        // These markers stand alone, with no length field to skip.
        if (M == 0x01 || (M >= 0xD0 && M <= 0xD7)) {
            Pos += 2;
            continue;
        }
        if (M == 0xD9 || M == 0xDA)  // the header ends where the scan starts
            break;
        const std::size_t Len = static_cast<std::size_t>(Data[Pos + 2]) << 8 | Data[Pos + 3];
        // The length counts its own two bytes: 17 means 15 bytes of content and a next marker at
        // Pos + 19. The subtraction cannot wrap, as the loop guarantees Pos + 4 <= Size.
        if (Len < 2 || Len > Size - Pos - 2)
            break;
        const std::uint8_t* Seg = Data + Pos + 4;
        const std::size_t SegLen = Len - 2;
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // conditioning).
        const bool Frame = M >= 0xC0 && M <= 0xCF && M != 0xC4 && M != 0xC8 && M != 0xCC;
        if (Frame && SegLen >= 6)
            R.Components = Seg[5];
        if (M == 0xEE && SegLen >= 5 && std::string(reinterpret_cast<const char*>(Seg), 5) == "Adobe")
            Adobe = true;
        Pos += 2 + Len;
    }
    // Adobe applications write CMYK inverted and mark it with their APP14 segment.
    R.AdobeInverted = Adobe && R.Components == 4;
    return R;
}

void TVLXImage::SetupImageDictionary(int Width, int Height, std::int32_t Code, const std::string& Name,
                                     std::unique_ptr<TVLXLink> MaskLink, const TBitmap* Bitmap, bool Indexed,
                                     const JpegColour& Jpeg)
{
    TVLXDictionaryObject& D = *Dictionary;
    D.AddNameValue("Type", "XObject");
    D.AddNameValue("Subtype", "Image");
    auto Filter = [&](const char* FilterName) {
        auto A = std::make_unique<TVLXArrayObject>(&D);
        A->AddNameValue(FilterName);
        D.AddValue("Filter", std::move(A));
    };
    if (Code == imJpeg) {
        // Any count other than 1 or 4 is described as RGB.
        D.AddNameValue("ColorSpace", Jpeg.Components == 1   ? "DeviceGray"
                                     : Jpeg.Components == 4 ? "DeviceCMYK"
                                                            : "DeviceRGB");
        Filter("DCTDecode");
    } else if (Code == imFlate) {
        Filter("FlateDecode");
        if (Indexed && Bitmap)
            D.AddValue("ColorSpace", CreateIndexedColorArray(*Bitmap));
        else
            D.AddNameValue("ColorSpace", "DeviceRGB");
    } else {
        // An image mask must not have a colour space; it only marks where to paint.
        if (!FIsMask)
            D.AddNameValue("ColorSpace", "DeviceGray");
        Filter("CCITTFaxDecode");
    }
    D.AddNumericValue("Width", 0)->SetInteger(Width);
    D.AddNumericValue("Height", 0)->SetInteger(Height);
    if (Code == imJpeg || Code == imFlate) {
        D.AddNumericValue("BitsPerComponent", 8);
        // The pairs 1 0 reverse each of the four channels, so a stored 255 reads as 0 and the
        // inverted CMYK shows correctly.
        if (Code == imJpeg && Jpeg.AdobeInverted) {
            auto Decode = std::make_unique<TVLXArrayObject>(&D);
            for (int I = 0; I < 4; ++I) {
                Decode->AddNumericValue(1);
                Decode->AddNumericValue(0);
            }
            D.AddValue("Decode", std::move(Decode));
        }
    } else {
        D.AddNumericValue("BitsPerComponent", 1);
        auto Parms = std::make_unique<TVLXArrayObject>(&D);
        // The parameters sit in an array of one, matching the one-element Filter array.
        auto* P = Parms->AddObject(std::make_unique<TVLXDictionaryObject>(Parms.get()));
        // The 2-D mode codes a 1-D row and then one 2-D row (K = 2).
        P->AddNumericValue("K", Code == imCCITT31 ? 0.0f : (Code == imCCITT32 ? 2.0f : -1.0f));
        P->AddNumericValue("Columns", 0)->SetInteger(Width);
        P->AddNumericValue("Rows", 0)->SetInteger(Height);
        D.AddValue("DecodeParms", std::move(Parms));
    }
    if (FIsMask)
        D.AddBooleanValue("ImageMask", true);
    if (MaskLink)
        D.AddValue("Mask", std::move(MaskLink));
    D.AddNameValue("Name", Name);
}

// Builds the Indexed colour space from an 8-bit bitmap's palette; its pixels are not read, so a
// bitmap holding only a palette will do.
std::unique_ptr<TVLXArrayObject> TVLXImage::CreateIndexedColorArray(const TBitmap& Bitmap)
{
    if (Bitmap.PixelFormat() != pf8bit)
        throw Exception("Not supported pixel format.");
    const auto& Pal = Bitmap.Palette();
    if (Pal.empty())
        throw Exception("Palette error");
    std::string Text;
    Text.reserve(256 * 7);
    for (std::size_t I = 0; I < 256; ++I) {
        // The table always has 256 entries to match the highest index 255 below; a 16-colour
        // palette gets black for 16 to 255.
        const TRGBQuad Q = I < Pal.size() ? Pal[I] : TRGBQuad {};
        // Six hex digits, a space and the terminating zero fill the buffer exactly.
        char Buf[8];
        std::snprintf(Buf, sizeof Buf, "%02X%02X%02X ", Q.rgbRed, Q.rgbGreen, Q.rgbBlue);
        Text += Buf;
    }
    auto A = std::make_unique<TVLXArrayObject>(nullptr);
    A->AddNameValue("Indexed");
    A->AddNameValue("DeviceRGB");
    A->AddNumericValue(255);
    // The text is already hex digits, and the flag marks it as such.
    A->AddStringValue(Text)->IsHexadecimal = true;
    return A;
}

}  // namespace vlx
