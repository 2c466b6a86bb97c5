#include "VLXImage.h"

#include <cstdio>

#include "VLXCCITT.h"
#include "VLXZLib.h"

namespace vlx {

TVLXImage::TVLXImage(const TGraphic& AImage, std::int32_t Compression, bool IsMask, std::unique_ptr<TVLXLink> MaskLink,
                     const std::string& Name, std::int32_t FJpegQuality)
    : TVLXStreamObject(nullptr)
{
    // The data stream is filled by the encoding step below; a code we do not know leaves both
    // the dictionary and the data empty.
    Stream = std::make_unique<TMemoryStream>();
    if (IsMask) {
        FIsMask = true;
        Compression = imCCITT42;
    }
    switch (Compression) {
    case imJpeg: {
        TJPEGImage J;
        J.Assign(AImage);
        // Set after Assign, so that compressed data of a JPEG source is kept as it is.
        J.SetCompressionQuality(FJpegQuality);
        if (!J.Empty())
            J.SaveToStream(*Stream);
        Stream->SetPosition(0);
        const JpegColour C = ScanJpeg(Stream->Memory(), Stream->Data().size());
        SetupImageDictionary(J.Width(), J.Height(), imJpeg, Name, std::move(MaskLink), nullptr, false, C);
        break;
    }
    case imFlate: {
        TBitmap B;
        B.Assign(AImage);
        B.SetPixelFormat(TBitmap::IsIndexed(B.PixelFormat()) ? pf8bit : pf24bit);
        const bool Indexed = B.PixelFormat() == pf8bit;
        const std::size_t RowBytes = static_cast<std::size_t>(B.Width()) * (Indexed ? 1 : 3);
        std::vector<std::uint8_t> Samples;
        Samples.reserve(RowBytes * static_cast<std::size_t>(B.Height()));
        for (int Y = 0; Y < B.Height() && RowBytes; ++Y) {
            const std::uint8_t* Row = B.ScanLine(Y);
            if (Indexed) {
                Samples.insert(Samples.end(), Row, Row + RowBytes);
                continue;
            }
            for (std::size_t X = 0; X < RowBytes; X += 3) {  // blue, green, red -> red, green, blue
                Samples.push_back(Row[X + 2]);
                Samples.push_back(Row[X + 1]);
                Samples.push_back(Row[X]);
            }
        }
        if (!Samples.empty()) {
            const auto Packed = ZCompress(Samples.data(), Samples.size(), zcMax);
            Stream->WriteBuffer(Packed.data(), Packed.size());
            Stream->SetPosition(0);
        }
        SetupImageDictionary(B.Width(), B.Height(), imFlate, Name, std::move(MaskLink), &B, Indexed, {});
        break;
    }
    case imCCITT31:
    case imCCITT32:
    case imCCITT42: {
        TBitmap B;
        B.Assign(AImage);
        if (!B.Empty()) {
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
        if (M == 0x01 || (M >= 0xD0 && M <= 0xD7)) {
            Pos += 2;
            continue;
        }
        if (M == 0xD9 || M == 0xDA)  // the header ends where the scan starts
            break;
        const std::size_t Len = static_cast<std::size_t>(Data[Pos + 2]) << 8 | Data[Pos + 3];
        if (Len < 2 || Len > Size - Pos - 2)
            break;
        const std::uint8_t* Seg = Data + Pos + 4;
        const std::size_t SegLen = Len - 2;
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
        if (!FIsMask)
            D.AddNameValue("ColorSpace", "DeviceGray");
        Filter("CCITTFaxDecode");
    }
    D.AddNumericValue("Width", 0)->SetInteger(Width);
    D.AddNumericValue("Height", 0)->SetInteger(Height);
    if (Code == imJpeg || Code == imFlate) {
        D.AddNumericValue("BitsPerComponent", 8);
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
        const TRGBQuad Q = I < Pal.size() ? Pal[I] : TRGBQuad {};
        char Buf[8];
        std::snprintf(Buf, sizeof Buf, "%02X%02X%02X ", Q.rgbRed, Q.rgbGreen, Q.rgbBlue);
        Text += Buf;
    }
    auto A = std::make_unique<TVLXArrayObject>(nullptr);
    A->AddNameValue("Indexed");
    A->AddNameValue("DeviceRGB");
    A->AddNumericValue(255);
    A->AddStringValue(Text)->IsHexadecimal = true;
    return A;
}

}  // namespace vlx
