// Text and bitmap records.
#include "VLXWmf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>

#include "CodePages.h"
#include "VLXDoc.h"
#include "VLXWmfMarks.h"

namespace vlx {

namespace {

// The raster operations EMR_BITBLT draws; records with any other are left out.
bool AcceptedRop(std::uint32_t Rop)
{
    switch (Rop) {
    case 0x42: case 0x1100A6: case 0x330008: case 0x440328: case 0x550009: case 0x5A0049: case 0x660046:
    case 0x8800C6: case 0xBB0226: case 0xC000CA: case 0xCC0020: case 0xEE0086: case 0xF00021: case 0xFB0A09:
    case 0xFF0062:
        return true;
    default:
        return false;
    }
}

constexpr std::uint32_t SRCCOPY = 0xCC0020;
constexpr std::uint8_t AC_SRC_ALPHA = 1;
constexpr std::uint32_t ETO_PDY = 0x2000;
// A fill colour nobody wrote: the next colour operation writes its colour whatever it is.
constexpr TColor kUnknownFill = -1;

bool RopUsesSource(std::uint32_t Rop) { return (((Rop >> 2) ^ Rop) & 0x330000) != 0; }

// One channel of a ternary raster operation: bit P*4 + S*2 + D of the operation's index byte
// gives the result for each combination of pattern, source and destination bits.
std::uint8_t RopChannel(std::uint32_t Rop, std::uint8_t P, std::uint8_t S, std::uint8_t D)
{
    const unsigned Table = (Rop >> 16) & 0xFF;
    unsigned Out = 0;
    for (unsigned I = 0; I < 8; ++I)
        if ((Table >> I) & 1)
            Out |= ((I & 4) ? P : ~P) & ((I & 2) ? S : ~S) & ((I & 1) ? D : ~D);
    return static_cast<std::uint8_t>(Out);
}

std::int32_t SaturateToInt32(double V)
{
    constexpr double Lo = std::numeric_limits<std::int32_t>::min(), Hi = std::numeric_limits<std::int32_t>::max();
    return std::isnan(V) ? 0 : static_cast<std::int32_t>(std::clamp(V, Lo, Hi));
}

// The bitmap info and pixel bits of a bitmap record, checked to lie inside the record.
struct TRecordDib {
    const std::uint8_t* Info = nullptr;
    std::size_t InfoSize = 0;
    const std::uint8_t* Bits = nullptr;
    std::size_t BitsSize = 0;
};

// The four fields offBmiSrc, cbBmiSrc, offBitsSrc, cbBitsSrc start at Field.
TRecordDib RecordDib(const TEmfRecord& R, std::size_t Field)
{
    TRecordDib D;
    const std::uint32_t OffBmi = R.U32(Field), CbBmi = R.U32(Field + 4);
    const std::uint32_t OffBits = R.U32(Field + 8), CbBits = R.U32(Field + 12);
    if (CbBmi < 12 || !R.Has(OffBmi, CbBmi))
        R.Damaged("the bitmap info lies outside the record");
    if (!R.Has(OffBits, CbBits))
        R.Damaged("the bitmap bits lie outside the record");
    D.Info = R.Bytes(OffBmi, CbBmi);
    D.InfoSize = CbBmi;
    D.Bits = CbBits ? R.Bytes(OffBits, CbBits) : nullptr;
    D.BitsSize = CbBits;
    return D;
}

std::int32_t Get32(const std::uint8_t* P)
{
    std::uint32_t V = std::uint32_t(P[0]) | std::uint32_t(P[1]) << 8 | std::uint32_t(P[2]) << 16 |
                      std::uint32_t(P[3]) << 24;
    return static_cast<std::int32_t>(V);
}

// A DIB decoded from a record, with how its rows are addressed: DIB coordinates count rows
// from the bottom of a bottom-up DIB and from the top of a top-down one. A band (the scan
// lines a SetDIBitsToDevice record carries) holds DIB rows BandStart and up.
struct TDecodedDib {
    std::unique_ptr<TBitmap> Bitmap = std::make_unique<TBitmap>();
    bool TopDown = false;
    std::int64_t BandStart = 0;
};

TDecodedDib DecodeDib(const TEmfRecord& R, const TRecordDib& D, std::int64_t BandStart = 0,
                      std::int64_t BandRows = -1)
{
    TDecodedDib Out;
    Out.BandStart = BandStart;
    const std::uint32_t HeaderSize = static_cast<std::uint32_t>(Get32(D.Info));
    std::vector<std::uint8_t> Patched;
    const std::uint8_t* Info = D.Info;
    if (HeaderSize >= 40 && D.InfoSize >= 40) {
        const std::int32_t Height = Get32(D.Info + 8);
        Out.TopDown = Height < 0;
        const std::int64_t Rows = Height < 0 ? -std::int64_t(Height) : Height;
        if (BandRows >= 0 && BandRows < Rows) {
            // Only the band's scan lines are in the record: decode them as a bitmap of their own.
            Patched.assign(D.Info, D.Info + D.InfoSize);
            const auto H = static_cast<std::uint32_t>(Out.TopDown ? -BandRows : BandRows);
            for (int K = 0; K < 4; ++K)
                Patched[8 + K] = static_cast<std::uint8_t>(H >> (8 * K));
            Info = Patched.data();
        }
    }
    try {
        LoadDIB(Info, D.InfoSize, D.Bits, D.BitsSize, *Out.Bitmap);
    } catch (const EInvalidGraphic& E) {
        R.Damaged(std::string("bad bitmap (") + E.what() + ")");
    }
    return Out;
}

// A new bitmap of the platform's default format; a size past the image cap makes the record damaged.
std::unique_ptr<TBitmap> NewBitmap(const TEmfRecord& R, std::int64_t W, std::int64_t H)
{
    if (W <= 0 || H <= 0 || W > MaxImagePixels / H)
        R.Damaged("the bitmap size " + std::to_string(W) + " x " + std::to_string(H) + " is out of range");
    auto B = std::make_unique<TBitmap>();
    B->SetSize(static_cast<int>(W), static_cast<int>(H));
    return B;
}

// Samples the source rectangle (SX, SY, SW, SH) of the DIB, nearest pixel, for each pixel of a
// W x H destination: Put(Column, Row, Colour, Alpha) with rows counted from the top. Pixels
// that fall outside the DIB are not visited.
template <class F>
void SampleDib(const TDecodedDib& D, std::int64_t W, std::int64_t H, std::int64_t SX, std::int64_t SY,
               std::int64_t SW, std::int64_t SH, F&& Put)
{
    const TBitmap& S = *D.Bitmap;
    const std::int64_t BW = S.Width(), BH = S.Height();
    const bool Alpha = S.PixelFormat() == pf32bit;
    for (std::int64_t Row = 0; Row < H; ++Row) {
        const std::int64_t RY = (2 * Row + 1) * SH / (2 * H);  // row inside the source rectangle, from its top
        const std::int64_t DibY = D.TopDown ? SY + RY : SY + (SH - 1 - RY);
        const std::int64_t BandY = DibY - D.BandStart;
        const std::int64_t Top = D.TopDown ? BandY : BH - 1 - BandY;
        if (Top < 0 || Top >= BH)
            continue;
        const std::uint8_t* Line = Alpha ? S.ScanLine(static_cast<int>(Top)) : nullptr;
        for (std::int64_t Col = 0; Col < W; ++Col) {
            const std::int64_t X = SX + (2 * Col + 1) * SW / (2 * W);
            if (X < 0 || X >= BW)
                continue;
            const TColor C = S.Pixels(static_cast<int>(X), static_cast<int>(Top));
            Put(Col, Row, C, Line ? Line[4 * X + 3] : std::uint8_t(255));
        }
    }
}

// StretchDIBits into a new W x H bitmap with a raster operation; the pattern is the new
// canvas's white brush and the destination the new bitmap's black pixels.
std::unique_ptr<TBitmap> StretchDib(const TEmfRecord& R, const TDecodedDib& D, std::int64_t W, std::int64_t H, std::int64_t SX,
                   std::int64_t SY, std::int64_t SW, std::int64_t SH, std::uint32_t Rop)
{
    std::unique_ptr<TBitmap> B = NewBitmap(R, W, H);
    if (SW <= 0 || SH <= 0)
        return B;
    TBitmap& Out = *B;
    auto Pixel = [&Out](std::int64_t Col, std::int64_t Row) { return Out.ScanLine(static_cast<int>(Row)) + 3 * Col; };
    if (!RopUsesSource(Rop)) {
        const std::uint8_t V = RopChannel(Rop, 0xFF, 0, 0);
        for (std::int64_t Row = 0; Row < H; ++Row)
            std::memset(Pixel(0, Row), V, static_cast<std::size_t>(3 * W));
        return B;
    }
    SampleDib(D, W, H, SX, SY, SW, SH, [&](std::int64_t Col, std::int64_t Row, TColor C, std::uint8_t) {
        std::uint8_t* P = Pixel(Col, Row);
        const std::uint8_t Rgb[3] = {static_cast<std::uint8_t>(C >> 16), static_cast<std::uint8_t>(C >> 8),
                                     static_cast<std::uint8_t>(C)};
        for (int K = 0; K < 3; ++K)
            P[K] = Rop == SRCCOPY ? Rgb[K] : RopChannel(Rop, 0xFF, Rgb[K], P[K]);
    });
    return B;
}

int CodePageOfLogCharset(std::uint8_t CharSet)
{
    switch (CharSet == DEFAULT_CHARSET ? std::uint8_t(ANSI_CHARSET) : CharSet) {
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 186: return 1257;
    case 204: return 1251;
    case 238: return 1250;
    default: return 1252;
    }
}

}  // namespace

// --- colour and alignment ---------------------------------------------------------------------

void TVLXWmf::VEMRSETTEXTCOLOR(const TEmfRecord& R)
{
    TextColor = R.I32(8);
    DContext.SetTextColor(TextColor);
    if (FTextContinue)
        SetFontColor();
}

void TVLXWmf::VEMRSETTEXTALIGN(const TEmfRecord& R)
{
    const std::uint32_t Mode = R.U32(8);
    DContext.SetTextAlign(Mode);
    switch (Mode & 6) {
    case 0: HorMode = vhjLeft; break;
    case TA_RIGHT: HorMode = vhjRight; break;
    case TA_CENTER: HorMode = vhjCenter; break;
    default: break;
    }
    switch (Mode & 0x18) {
    case 0: VertMode = vvjUp; break;
    case TA_BOTTOM: VertMode = vvjDown; break;
    case TA_BASELINE: VertMode = vvjCenter; break;
    default: break;
    }
    UpdatePos = (Mode & TA_UPDATECP) != 0;
}

// --- fonts -----------------------------------------------------------------------------------

const TFontHandle& TVLXWmf::CurrentFontHandle() const
{
    if (!FMeasuredHandle || !(FMeasuredFont == CurrentFont)) {
        FMeasuredHandle = std::make_unique<TFontHandle>(CurrentFont.Request());
        FMeasuredFont = CurrentFont;
    }
    return *FMeasuredHandle;
}

void TVLXWmf::ActivateCurrentFont()
{
    if (!MadeClip)
        return;
    MadeClip = false;
    TFontStyles Style;
    if (CurrentFont.Weight >= 600)
        Style.Include(fsBold);
    if (CurrentFont.Italic)
        Style.Include(fsItalic);
    if (CurrentFont.Underline)
        Style.Include(fsUnderline);
    if (CurrentFont.StrikeOut)
        Style.Include(fsStrikeOut);

    const std::u16string Face = CurrentFont.Face();
    std::u16string Upper = Face;
    for (char16_t& C : Upper)
        if (C >= u'a' && C <= u'z')
            C = static_cast<char16_t>(C - u'a' + u'A');
    if (Upper == u"WINGDINGS")
        CurrentFont.CharSet = SYMBOL_CHARSET;
    const std::string PageFace =
        Upper == u"HELVETICA" && CurrentFont.CharSet != 0 ? std::string("Arial") : WideToMultiByte(CP_ACP, Face);

    const int PixelsY = DContext.Device().DeviceCaps(LOGPIXELSY);
    std::int64_t Pixels;
    if (CurrentFont.Height < 0) {
        Pixels = -std::int64_t(CurrentFont.Height);
    } else {
        const TTextMetric M = CurrentFontMetrics();
        Pixels = std::int64_t(M.tmHeight) - M.tmInternalLeading;
    }
    const int Points = MulDiv(static_cast<int>(std::min<std::int64_t>(Pixels, std::numeric_limits<int>::max() / 72)),
                              72, PixelsY);
    const float Size = static_cast<float>(Points * AxisScaleY());
    FPage->SetFont(PageFace, Style, Size, 0, false);

    if (CurrentFont.Width == 0) {
        FPage->SetHorizontalScaling(100);
    } else {
        // A font asked for with a width is its natural face stretched until its average
        // character is that wide.
        const TTextMetric M = CurrentFontMetrics();
        const double Wanted = std::fabs(double(CurrentFont.Width));
        FPage->SetHorizontalScaling(M.tmAveCharWidth > 0 ? static_cast<float>(Wanted / M.tmAveCharWidth * 100) : 100);
    }
}

std::u16string TVLXWmf::ComposeMarks(const std::u16string& Text) const
{
    std::u16string Out;
    Out.reserve(Text.size());
    for (char16_t C : Text) {
        if (C >= 0x300 && C <= 0x36F && !Out.empty()) {
            const TMarkComposition Key{Out.back(), C, 0};
            const auto* It = std::lower_bound(std::begin(kMarkCompositions), std::end(kMarkCompositions), Key,
                                              [](const TMarkComposition& A, const TMarkComposition& B) {
                                                  return A.Base != B.Base ? A.Base < B.Base : A.Mark < B.Mark;
                                              });
            // Only a letter the face has replaces the pair: the mark stays otherwise.
            if (It != std::end(kMarkCompositions) && It->Base == Key.Base && It->Mark == Key.Mark &&
                CurrentFontHandle().GlyphIndex(It->Composed) != 0) {
                Out.back() = static_cast<char16_t>(It->Composed);
                continue;
            }
        }
        Out.push_back(C);
    }
    return Out;
}

// --- text ------------------------------------------------------------------------------------

void TVLXWmf::TextRectPath(const TRect& R)
{
    FPage->MFRectangle(ScaleX(static_cast<float>(R.Left), true), ScaleY(static_cast<float>(R.Top), true),
                       ScaleX(static_cast<float>(R.Right), true), ScaleY(static_cast<float>(R.Bottom), true));
}

TVLXWmf::TTextClip TVLXWmf::OpenTextClip()
{
    TTextClip Clip;
    if (IsCliped) {
        FPage->GStateRestore();
        Clip.Dropped = true;
        // The fill colour the dropped clip began with is not known here.
        CurrentFill = kUnknownFill;
    }
    Clip.Fill = CurrentFill;
    Clip.Opened = true;
    FPage->GStateSave();
    FPage->NewPath();
    return Clip;
}

void TVLXWmf::CloseTextClip(const TTextClip& Clip)
{
    if (!Clip.Opened)
        return;
    FPage->GStateRestore();
    MadeClip = true;
    // Colours written inside the bracket are gone with it.
    CurrentFill = Clip.Fill;
    if (!Clip.Dropped)
        return;
    if (InterSectClipRect) {
        FPage->GStateSave();
        FPage->MFRectangle(static_cast<float>(ClipRect.Left), static_cast<float>(ClipRect.Top),
                           static_cast<float>(ClipRect.Right), static_cast<float>(ClipRect.Bottom));
        FPage->Clip();
        FPage->NewPath();
    } else {
        IsCliped = false;
    }
    // The "Q" that dropped the clip also took back the pen's colour, width and dash written
    // since the clip opened.
    ApplyDash(CurrentPen.lopnStyle);
    FPage->SetLineWidth(static_cast<float>(CurrentPen.lopnWidth * PosiX));
    SetPenColor();
}

void TVLXWmf::OutputText(float X, float Y, bool Wide, const std::u16string& WideText, const std::string& Text)
{
    const long double Angle = static_cast<long double>(CurrentFont.Escapement) / 10;
    if (Wide) {
        FPage->UnicodeTextOut(X, Y, Angle, WideText.data(), static_cast<int>(WideText.size()));
    } else {
        // Y is the top of the text, as for Unicode text.
        FPage->SetTopTextPosition(false);
        FPage->PrintText(X, Y, Angle, Text);
    }
}

void TVLXWmf::VEMREXTTEXTOUT(const TEmfRecord& R)
{
    const bool Wide = R.Type() == EMR_EXTTEXTOUTW;
    const TPoint Reference{R.I32(36), R.I32(40)};
    std::uint32_t N = R.U32(44);
    const std::uint32_t OffString = R.U32(48), Options = R.U32(52);
    const TRect Rcl{R.I32(56), R.I32(60), R.I32(64), R.I32(68)};
    const std::uint32_t OffDx = R.U32(72);
    const bool RclFilled = std::int64_t(Rcl.Right) - Rcl.Left > 0 && std::int64_t(Rcl.Bottom) - Rcl.Top > 0;

    // The text and spacing are checked against the record before anything is drawn.
    std::u16string WideText;
    std::string Text;
    std::vector<std::int32_t> Dx;
    if (N > 0) {
        if (Wide) {
            const std::uint8_t* P = R.Array(OffString, N, 2);
            WideText.resize(N);
            for (std::uint32_t K = 0; K < N; ++K)
                WideText[K] = static_cast<char16_t>(P[2 * K] | P[2 * K + 1] << 8);
        } else {
            const std::uint8_t* P = R.Array(OffString, N, 1);
            Text.assign(reinterpret_cast<const char*>(P), N);
        }
        if (OffDx != 0) {
            // With ETO_PDY the array holds an x and a y advance per character; the width is
            // the sum of the x advances.
            const std::size_t Step = (Options & ETO_PDY) ? 8 : 4;
            const std::uint8_t* P = R.Array(OffDx, N, Step);
            Dx.resize(N);
            for (std::uint32_t K = 0; K < N; ++K)
                Dx[K] = Get32(P + Step * K);
        }
    }

    FPage->SetTopTextPosition(true);
    const bool Background = ((Options & ETO_OPAQUE) != 0 || BKMode) && RclFilled;
    TTextClip Clip;
    if ((Options & ETO_CLIPPED) && N > 0) {
        Clip = OpenTextClip();
        if (Background) {
            MFSetBKColor();
            TextRectPath(Rcl);
            FPage->Clip();
            FPage->Fill();
        } else {
            TextRectPath(Rcl);
            FPage->Clip();
            FPage->NewPath();
        }
    } else if (Background) {
        MFSetBKColor();
        FPage->NewPath();
        TextRectPath(Rcl);
        FPage->Fill();
    }
    if (N == 0)
        return;
    SetFontColor();
    ActivateCurrentFont();

    if (Wide && !(Options & ETO_GLYPH_INDEX) &&
        std::any_of(WideText.begin(), WideText.end(), [](char16_t C) { return C >= 0x300 && C <= 0x36F; })) {
        // Without a world transform the text first passes through the font's code page, as
        // the platform's character placement would see it.
        std::u16string Source = WideText;
        if (!WTransform) {
            const unsigned CodePage = static_cast<unsigned>(CodePageOfLogCharset(CurrentFont.CharSet));
            const std::string Bytes = WideToMultiByte(CodePage, WideText);
            if (!Bytes.empty())
                Source = MultiByteToWide(CP_ACP, Bytes);
        }
        std::u16string Composed = ComposeMarks(Source);
        if (Composed.size() != WideText.size()) {
            WideText = std::move(Composed);
            N = static_cast<std::uint32_t>(WideText.size());
            Dx.clear();
        }
    }

    double W = 0;
    if (!Dx.empty()) {
        std::int64_t Sum = 0;
        for (std::int32_t D : Dx)
            Sum += D;
        W = static_cast<double>(Sum) * ZoomX();
    } else {
        W = static_cast<double>(std::int64_t(Rcl.Right) - Rcl.Left);
    }

    const double A = CurrentFont.Escapement * std::numbers::pi / 1800;
    double X, Y;
    if (UpdatePos) {
        X = CurrentVal.X;
        Y = CurrentVal.Y;
        if (CurrentFont.Escapement != 0) {
            CurrentVal.X = SaturateToInt32(CurrentVal.X + std::nearbyint(std::cos(A) * W));
            CurrentVal.Y = SaturateToInt32(CurrentVal.Y - std::nearbyint(std::sin(A) * W));
        } else {
            CurrentVal.X = SaturateToInt32(CurrentVal.X + std::nearbyint(W));
        }
    } else {
        X = Reference.X;
        Y = Reference.Y;
    }

    float PX, PY;
    if (CurrentFont.Escapement == 0) {
        PY = ScaleY(static_cast<float>(Y), true);
        if (VertMode == vvjCenter) {
            PY -= static_cast<float>(FPage->TextHeight("Xg"));
            FPage->SetTopTextPosition(false);
        } else if (VertMode == vvjDown) {
            PY -= static_cast<float>(FPage->TextHeight("Xg"));
        }
        const double D = HorMode == vhjCenter ? W / 2 : HorMode == vhjRight ? W : 0;
        PX = ScaleX(static_cast<float>(X - D), true);
    } else {
        if (VertMode != vvjUp || HorMode != vhjLeft) {
            // The text's cell height, logical units; "X" and "Xg" share it.
            const double H = VertMode == vvjUp ? 0 : CurrentFontMetrics().tmHeight;
            const double D = HorMode == vhjCenter ? W / 2 : HorMode == vhjRight ? W : 0;
            if (H == 0) {
                X -= D * std::cos(A);
                Y += D * std::sin(A);
            } else {
                const double Rd = std::sqrt(D * D + H * H), Phi = std::asin(H / Rd);
                X -= Rd * std::cos(A - Phi);
                Y += Rd * std::sin(A - Phi);
            }
        }
        PX = ScaleX(static_cast<float>(X), true);
        PY = ScaleY(static_cast<float>(Y), true);
    }
    OutputText(PX, PY, Wide, WideText, Text);
    CloseTextClip(Clip);
}

void TVLXWmf::VEMRSMALLTEXTOUT(const TEmfRecord& R)
{
    EMR_SMALLTEXTOUTA S;
    S.ptlReference = {R.I32(8), R.I32(12)};
    S.nChars = R.U32(16);
    S.fuOptions = R.U32(20);
    if (S.nChars == 0)
        return;
    const bool NoRect = (S.fuOptions & ETO_NO_RECT) != 0;
    const bool Small = (S.fuOptions & ETO_SMALL_CHARS) != 0;
    if (!NoRect)
        S.rclClip = {R.I32(36), R.I32(40), R.I32(44), R.I32(48)};
    const std::size_t Off = NoRect ? TEMR_SMALLTEXTOUTA::cString : EMR_SMALLTEXTOUTA::cString;
    const std::uint8_t* P = R.Array(Off, S.nChars, Small ? 1 : 2);
    std::string Text;
    std::u16string WideText;
    if (Small) {
        Text.assign(reinterpret_cast<const char*>(P), S.nChars);
    } else {
        WideText.resize(S.nChars);
        for (std::uint32_t K = 0; K < S.nChars; ++K)
            WideText[K] = static_cast<char16_t>(P[2 * K] | P[2 * K + 1] << 8);
    }
    const float X = ScaleX(static_cast<float>(S.ptlReference.x), true);
    const float Y = ScaleY(static_cast<float>(S.ptlReference.y), true);

    TTextClip Clip;
    if (!NoRect) {
        Clip = OpenTextClip();
        TextRectPath({S.rclClip.left, S.rclClip.top, S.rclClip.right, S.rclClip.bottom});
        FPage->Clip();
        FPage->NewPath();
    }
    SetFontColor();
    ActivateCurrentFont();
    OutputText(X, Y, !Small, WideText, Text);
    CloseTextClip(Clip);
}

// --- bitmaps ---------------------------------------------------------------------------------

void TVLXWmf::ChargeBitmap(const TEmfRecord& R, std::int64_t W, std::int64_t H)
{
    if (W <= 0 || H <= 0 || W > MaxImagePixels / H)
        return;  // NewBitmap refuses the size
    constexpr std::int64_t PixelsPerByte = 1024;
    FBitmapRecordBytes += R.Size();
    FBitmapPixels += W * H;
    const std::int64_t Allowance = 4 * MaxImagePixels + PixelsPerByte * FBitmapRecordBytes;
    if (FBitmapPixels > Allowance)
        R.Damaged("the metafile's bitmaps come to more than " + std::to_string(Allowance) +
                  " pixels, far more than its bitmap records hold");
}

int TVLXWmf::AddRecordImage(const TBitmap& B, bool Mono)
{
    return FPage->FParent->AddImage(B, Mono ? icCCITT42 : icFlate, false, -1);
}

void TVLXWmf::ShowAtBounds(int Index, const TRect& Bounds)
{
    FPage->ShowImage(Index, static_cast<long double>(Bounds.Left) * PosiX, static_cast<long double>(Bounds.Top) * PosiY,
                     static_cast<long double>(std::int64_t(Bounds.Right) - Bounds.Left) * PosiX,
                     static_cast<long double>(std::int64_t(Bounds.Bottom) - Bounds.Top) * PosiY, 0);
}

void TVLXWmf::FillDestination(std::int32_t X, std::int32_t Y, std::int32_t CX, std::int32_t CY)
{
    if (CX == 0 || CY == 0) {
        FPage->NewPath();
        return;
    }
    FPage->MFRectangle(ScaleX(static_cast<float>(X), true), ScaleY(static_cast<float>(Y), true),
                       ScaleX(static_cast<float>(std::int64_t(X) + CX), true),
                       ScaleY(static_cast<float>(std::int64_t(Y) + CY), true));
    FPage->Fill();
}

namespace {

TRect RecordBounds(const TEmfRecord& R) { return {R.I32(8), R.I32(12), R.I32(16), R.I32(20)}; }

}  // namespace

void TVLXWmf::VEMRBITBLT(const TEmfRecord& R)
{
    const TRect Bounds = RecordBounds(R);
    const std::int32_t XDest = R.I32(24), YDest = R.I32(28), CX = R.I32(32), CY = R.I32(36);
    const std::uint32_t Rop = R.U32(40);
    const std::int32_t XSrc = R.I32(44), YSrc = R.I32(48);
    const std::uint32_t CbBmi = R.U32(88), CbBits = R.U32(96);
    if (!AcceptedRop(Rop))
        return;
    const bool InText = FTextContinue;
    if (InText)
        SetTextContinue(false);
    if (CbBmi != 0 && CbBits != 0) {
        ChargeBitmap(R, CX, CY);
        const TDecodedDib D = DecodeDib(R, RecordDib(R, 84));
        const auto B = StretchDib(R, D, CX, CY, XSrc, YSrc, CX, CY, Rop);
        ShowAtBounds(AddRecordImage(*B, B->PixelFormat() == pf1bit), Bounds);
    } else if (CX != 0 && CY != 0) {
        SetBrushColor(!MadeClip);
        FillDestination(XDest, YDest, CX, CY);
    } else {
        FPage->NewPath();
    }
    if (InText)
        SetTextContinue(true);
}

void TVLXWmf::VEMRSETSTRETCHBLT(const TEmfRecord& R)
{
    const TRect Bounds = RecordBounds(R);
    const std::int32_t XDest = R.I32(24), YDest = R.I32(28), CX = R.I32(32), CY = R.I32(36);
    const std::uint32_t Rop = R.U32(40);
    if (R.U32(84) != 0 && R.U32(92) != 0) {
        const TDecodedDib D = DecodeDib(R, RecordDib(R, 84));
        const std::int64_t W = D.Bitmap->Width(), H = D.Bitmap->Height();
        ChargeBitmap(R, std::abs(std::int64_t(CX)), std::abs(std::int64_t(CY)));
        // The whole DIB, stretched into |cxDest| x |cyDest|.
        const auto B = StretchDib(R, D, std::abs(std::int64_t(CX)), std::abs(std::int64_t(CY)), 0, 0, W, H, Rop);
        ShowAtBounds(AddRecordImage(*B, B->PixelFormat() == pf1bit), Bounds);
    } else {
        FillDestination(XDest, YDest, CX, CY);
    }
}

void TVLXWmf::VEMRSETDIBITSTODEVICE(const TEmfRecord& R)
{
    const TRect Bounds = RecordBounds(R);
    const std::int32_t XSrc = R.I32(32), YSrc = R.I32(36), CX = R.I32(40), CY = R.I32(44);
    const std::uint32_t StartScan = R.U32(68), Scans = R.U32(72);
    ChargeBitmap(R, CX, CY);
    const TDecodedDib D = DecodeDib(R, RecordDib(R, 48), StartScan, Scans);
    const auto B = StretchDib(R, D, CX, CY, XSrc, YSrc, CX, CY, SRCCOPY);
    FPage->ShowImage(AddRecordImage(*B, false), static_cast<long double>(Bounds.Left) * PosiX,
                     static_cast<long double>(Bounds.Top) * PosiY,
                     static_cast<long double>(ZoomX()) * PosiX * ZScaleX * CX,
                     static_cast<long double>(ZoomY()) * PosiY * ZScaleY * CY, 0);
}

void TVLXWmf::VEMRSTRETCHDIBITS(const TEmfRecord& R)
{
    const TRect Bounds = RecordBounds(R);
    const std::int32_t XDest = R.I32(24), YDest = R.I32(28), XSrc = R.I32(32), YSrc = R.I32(36);
    const std::int32_t CXSrc = R.I32(40), CYSrc = R.I32(44);
    const std::uint32_t Rop = R.U32(68);
    const std::int32_t CXDest = R.I32(72), CYDest = R.I32(76);
    const bool BoundsFilled =
        std::int64_t(Bounds.Right) - Bounds.Left > 0 && std::int64_t(Bounds.Bottom) - Bounds.Top > 0;
    const TDecodedDib D = DecodeDib(R, RecordDib(R, 48));
    const bool Mono = D.Bitmap->PixelFormat() == pf1bit;
    if (Mono)
        ChargeBitmap(R, D.Bitmap->Width(), D.Bitmap->Height());
    else
        ChargeBitmap(R, CXSrc, CYSrc);
    std::unique_ptr<TBitmap> B;
    if (Mono) {
        // The monochrome copy takes the destination extents as its source size.
        B = StretchDib(R, D, D.Bitmap->Width(), D.Bitmap->Height(), XSrc, YSrc, CXDest, CYDest, Rop);
        B->SetPixelFormat(pf1bit);
    } else {
        B = StretchDib(R, D, CXSrc, CYSrc, XSrc, YSrc, CXSrc, CYSrc, Rop);
    }
    const int Index = AddRecordImage(*B, Mono);
    if (BoundsFilled) {
        ShowAtBounds(Index, Bounds);
    } else {
        const long double Sx = Mono ? 1.0L : static_cast<long double>(ZoomX()) * ZScaleX;
        const long double Sy = Mono ? 1.0L : static_cast<long double>(ZoomY()) * ZScaleY;
        FPage->ShowImage(Index, ScaleX(static_cast<float>(XDest), true), ScaleY(static_cast<float>(YDest), true),
                         Sx * PosiX * CXDest, Sy * PosiY * CYDest, 0);
    }
}

void TVLXWmf::VEMRALPHABLEND(const TEmfRecord& R)
{
    const TRect Bounds = RecordBounds(R);
    const std::int32_t XDest = R.I32(24), YDest = R.I32(28), CXDest = R.I32(32), CYDest = R.I32(36);
    const std::uint8_t ConstantAlpha = R.U8(42), AlphaFormat = R.U8(43);
    const std::int32_t XSrc = R.I32(44), YSrc = R.I32(48);
    const std::int32_t CXSrc = R.I32(100), CYSrc = R.I32(104);
    if (CXSrc <= 0 || CYSrc <= 0) {
        FillDestination(XDest, YDest, CXDest, CYDest);
        return;
    }
    ChargeBitmap(R, CXSrc, CYSrc);
    const TDecodedDib D = DecodeDib(R, RecordDib(R, 84));
    // The blend goes over a white bitmap, the colour of the paper it ends up on.
    const auto Made = NewBitmap(R, CXSrc, CYSrc);
    TBitmap& B = *Made;
    for (int Row = 0; Row < B.Height(); ++Row)
        std::memset(B.ScanLine(Row), 0xFF, B.BytesPerScanLine());
    const bool PerPixel = (AlphaFormat & AC_SRC_ALPHA) != 0;
    SampleDib(D, CXSrc, CYSrc, XSrc, YSrc, CXSrc, CYSrc,
              [&](std::int64_t Col, std::int64_t Row, TColor C, std::uint8_t A) {
                  // Source over destination; with per-pixel alpha the source is premultiplied.
                  const unsigned Sa = (PerPixel ? A : 255u) * ConstantAlpha / 255;
                  std::uint8_t* P = B.ScanLine(static_cast<int>(Row)) + 3 * Col;
                  const unsigned Rgb[3] = {unsigned(C >> 16) & 0xFF, unsigned(C >> 8) & 0xFF, unsigned(C) & 0xFF};
                  for (int K = 0; K < 3; ++K) {
                      const unsigned S = PerPixel ? Rgb[K] * ConstantAlpha / 255 : Rgb[K] * Sa / 255;
                      P[K] = static_cast<std::uint8_t>(std::min(255u, S + P[K] * (255 - Sa) / 255));
                  }
              });
    ShowAtBounds(AddRecordImage(B, false), Bounds);
}

}  // namespace vlx
