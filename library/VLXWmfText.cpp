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

constexpr std::uint32_t SRCCOPY = 0xCC0020, BLACKNESS = 0x42, WHITENESS = 0xFF0062;
constexpr std::uint8_t AC_SRC_ALPHA = 1;
constexpr std::uint32_t ETO_PDY = 0x2000;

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

}  // namespace

// A DIB decoded from a record, with how its rows are addressed: DIB coordinates count rows
// from the bottom of a bottom-up DIB and from the top of a top-down one. A band (the scan
// lines a SetDIBitsToDevice record carries) holds DIB rows BandStart and up.
struct TDecodedDib {
    std::unique_ptr<TBitmap> Bitmap = std::make_unique<TBitmap>();
    bool TopDown = false;
    std::int64_t BandStart = 0;
};

namespace {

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

// The DIB's header fields that size its pixels: width, height (negative: top-down) and
// compression; 0 x 0 when the header is too short to tell.
struct TDibSize {
    std::int64_t Width = 0, Height = 0;
    std::uint32_t Compression = 0;
};

TDibSize DibSize(const TRecordDib& D)
{
    TDibSize S;
    const std::uint32_t HeaderSize = static_cast<std::uint32_t>(Get32(D.Info));
    if (HeaderSize == 12 && D.InfoSize >= 12) {
        S.Width = static_cast<std::int16_t>(D.Info[4] | D.Info[5] << 8);
        S.Height = static_cast<std::int16_t>(D.Info[6] | D.Info[7] << 8);
    } else if (HeaderSize >= 40 && D.InfoSize >= 40) {
        S.Width = Get32(D.Info + 4);
        S.Height = Get32(D.Info + 8);
        S.Compression = static_cast<std::uint32_t>(Get32(D.Info + 16));
    }
    return S;
}

// A two-colour palette of black and white: such a bitmap stays one bit deep (CCITT G4).
bool BlackAndWhite(const TBitmap& B)
{
    if (B.PixelFormat() != pf1bit || B.Palette().size() != 2)
        return false;
    for (const TRGBQuad& Q : B.Palette()) {
        const TColor C = RGBQuadToColor(Q);
        if (C != clBlack && C != clWhite)
            return false;
    }
    return true;
}

}  // namespace

// The part of a source rectangle that lies inside the pixels a record carries, as a bitmap of
// its own at the DIB's resolution, and where that part lies in the source rectangle: U0..U1
// and V0..V1 are fractions of its width and height from its top-left corner. The rectangle is
// in DIB coordinates: rows count from the bottom of a bottom-up DIB, from the top of a
// top-down one. No bitmap (null) when nothing of the rectangle is inside.
struct TSourcePart {
    std::unique_ptr<TBitmap> Bitmap;
    double U0 = 0, V0 = 0, U1 = 1, V1 = 1;
    std::vector<std::uint8_t> Alpha;  // of a 32-bit DIB, one byte a pixel, rows from the top
};

static TSourcePart CropDib(const TDecodedDib& D, std::int64_t SX, std::int64_t SY, std::int64_t SW, std::int64_t SH,
                    std::uint32_t Rop)
{
    TSourcePart Part;
    const TBitmap& S = *D.Bitmap;
    const std::int64_t BW = S.Width(), BH = S.Height();
    if (SW <= 0 || SH <= 0)
        return Part;
    const std::int64_t C0 = std::max<std::int64_t>(SX, 0), C1 = std::min<std::int64_t>(SX + SW, BW);
    const std::int64_t R0 = std::max<std::int64_t>(SY, D.BandStart), R1 = std::min<std::int64_t>(SY + SH, D.BandStart + BH);
    if (C0 >= C1 || R0 >= R1)
        return Part;
    const int W = static_cast<int>(C1 - C0), H = static_cast<int>(R1 - R0);
    Part.U0 = double(C0 - SX) / SW;
    Part.U1 = double(C1 - SX) / SW;
    Part.V0 = D.TopDown ? double(R0 - SY) / SH : double(SY + SH - R1) / SH;
    Part.V1 = D.TopDown ? double(R1 - SY) / SH : double(SY + SH - R0) / SH;
    // Row K of the part, from its top, as a row of the decoded bitmap, from its top.
    auto SourceRow = [&](int K) {
        const std::int64_t DibY = D.TopDown ? R0 + K : R1 - 1 - K;
        return static_cast<int>(D.TopDown ? DibY - D.BandStart : BH - 1 - (DibY - D.BandStart));
    };
    auto B = std::make_unique<TBitmap>();
    if (Rop == SRCCOPY && BlackAndWhite(S)) {
        B->SetPixelFormat(pf1bit);
        B->SetPalette(S.Palette());
        B->SetSize(W, H);
        for (int K = 0; K < H; ++K)
            for (int X = 0; X < W; ++X)
                B->SetPixelValue(X, K, S.PixelValue(static_cast<int>(C0) + X, SourceRow(K)));
    } else {
        B->SetSize(W, H);
        const bool HasAlpha = S.PixelFormat() == pf32bit;
        if (HasAlpha)
            Part.Alpha.resize(static_cast<std::size_t>(W) * static_cast<std::size_t>(H));
        for (int K = 0; K < H; ++K) {
            std::uint8_t* P = B->ScanLine(K);
            const int Row = SourceRow(K);
            if (HasAlpha)
                for (int X = 0; X < W; ++X)
                    Part.Alpha[static_cast<std::size_t>(K) * W + X] = S.ScanLine(Row)[4 * (C0 + X) + 3];
            for (int X = 0; X < W; ++X, P += 3) {
                const TColor C = S.Pixels(static_cast<int>(C0) + X, Row);
                const std::uint8_t Rgb[3] = {static_cast<std::uint8_t>(C >> 16), static_cast<std::uint8_t>(C >> 8),
                                             static_cast<std::uint8_t>(C)};
                // Other operations meet a white pattern and a black destination.
                for (int K2 = 0; K2 < 3; ++K2)
                    P[K2] = Rop == SRCCOPY ? Rgb[K2] : RopChannel(Rop, 0xFF, Rgb[K2], 0);
            }
        }
    }
    Part.Bitmap = std::move(B);
    return Part;
}

namespace {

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

void TVLXWmf::TextRectPath(const TRect& R) { RectPath(R.Left, R.Top, R.Right, R.Bottom); }

double TVLXWmf::MappingTurn() const
{
    const TVLXAffine M = Mapping();
    // A mirroring mapping that keeps the axes leaves the text upright.
    return M.AxisAligned() ? 0 : std::atan2(-M.B, M.A) * 180 / std::numbers::pi;
}

TVLXWmf::TTextClip TVLXWmf::OpenTextClip()
{
    // Inside the clip in force: the text is clipped by both, as the format has it.
    TTextClip Clip;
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
}

void TVLXWmf::OutputText(float X, float Y, float CX, float CY, bool Wide, const std::u16string& WideText,
                         const std::string& Text)
{
    const long double Angle = static_cast<long double>(CurrentFont.Escapement) / 10 + MappingTurn();
    // The text call turns the text and scales it alike on both axes. What else the mapping does
    // (shear, unequal scales off the axes) a page transform about the mapped reference (CX, CY)
    // adds: the mapping's linear part after the inverse of the text call's.
    const TVLXAffine M = Mapping();
    TVLXAffine L;
    bool Carry = false;
    if (!M.AxisAligned()) {
        const double T = MappingTurn() * std::numbers::pi / 180, C = std::cos(T), S = std::sin(T);
        const double K = std::fabs(M.Determinant()) / std::hypot(M.A, M.B);
        const double Sigma = M.Determinant() < 0 ? -1 : 1;
        // The text call's linear part: K (C, -S) along x, K Sigma (S, C) along y.
        const double A = K * C, B = -K * S, Cc = K * Sigma * S, D = K * Sigma * C, Det = A * D - B * Cc;
        if (Det != 0 && std::isfinite(Det)) {
            const double IA = D / Det, IB = -B / Det, IC = -Cc / Det, ID = A / Det;
            L.A = M.A * IA + M.C * IB;
            L.B = M.B * IA + M.D * IB;
            L.C = M.A * IC + M.C * ID;
            L.D = M.B * IC + M.D * ID;
            Carry = std::fabs(L.A - 1) > 1e-6 || std::fabs(L.B) > 1e-6 || std::fabs(L.C) > 1e-6 || std::fabs(L.D - 1) > 1e-6;
            L.E = CX - L.A * CX - L.C * CY;
            L.F = CY - L.B * CX - L.D * CY;
        }
    }
    if (Carry) {
        FPage->GStateSave();
        ConcatPage(L);
    }
    if (Wide) {
        FPage->UnicodeTextOut(X, Y, Angle, WideText.data(), static_cast<int>(WideText.size()));
    } else {
        // Y is the top of the text, as for Unicode text.
        FPage->SetTopTextPosition(false);
        FPage->PrintText(X, Y, Angle, Text);
    }
    if (Carry) {
        FPage->GStateRestore();
        MadeClip = true;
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
    // ETO_OPAQUE fills the rectangle; the opaque background mode only fills behind the
    // characters' cells.
    const bool Background = (Options & ETO_OPAQUE) != 0 && RclFilled;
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

    float PX, PY, CX, CY;
    if (CurrentFont.Escapement == 0 && MappingTurn() == 0) {
        const double D = HorMode == vhjCenter ? W / 2 : HorMode == vhjRight ? W : 0;
        MapPoint(X - D, Y, PX, PY);
        CX = PX;
        CY = PY;
        if (VertMode == vvjCenter) {
            PY -= static_cast<float>(FPage->TextHeight("Xg"));
            FPage->SetTopTextPosition(false);
        } else if (VertMode == vvjDown) {
            // The bottom of the cell: the descent below the baseline too.
            const TTextMetric T = CurrentFontMetrics();
            const double Descent = T.tmAscent > 0 ? double(T.tmDescent) / T.tmAscent : 0;
            PY -= static_cast<float>(FPage->TextHeight("Xg") * (1 + Descent));
        }
    } else {
        if (VertMode != vvjUp || HorMode != vhjLeft) {
            // From the reference to the cell's top along the turned baseline, logical units:
            // the ascent above a baseline, the whole cell above a bottom.
            const TTextMetric T = CurrentFontMetrics();
            const double H = VertMode == vvjUp ? 0 : VertMode == vvjCenter ? T.tmAscent : T.tmHeight;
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
        MapPoint(X, Y, PX, PY);
        CX = PX;
        CY = PY;
    }
    OutputText(PX, PY, CX, CY, Wide, WideText, Text);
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
    float X, Y;
    MapPoint(S.ptlReference.x, S.ptlReference.y, X, Y);

    TTextClip Clip;
    if (!NoRect) {
        Clip = OpenTextClip();
        TextRectPath({S.rclClip.left, S.rclClip.top, S.rclClip.right, S.rclClip.bottom});
        FPage->Clip();
        FPage->NewPath();
    }
    SetFontColor();
    ActivateCurrentFont();
    OutputText(X, Y, X, Y, !Small, WideText, Text);
    CloseTextClip(Clip);
}

// --- bitmaps ---------------------------------------------------------------------------------

void TVLXWmf::ChargeBitmap(const TEmfRecord& R, std::int64_t W, std::int64_t H)
{
    // Pixels a playback may decode: a few megapixels, and then a share for each byte of its
    // bitmap records. A 1-bit DIB holds 8 pixels a byte; only run-length coding (and its skips)
    // claims more, and a small record claiming a huge bitmap raises instead of taking gigabytes.
    constexpr std::int64_t BasePixels = std::int64_t{1} << 22, PixelsPerByte = 256;
    W = std::abs(W);
    H = std::abs(H);
    FBitmapRecordBytes += R.Size();
    if (W > MaxImagePixels || H > MaxImagePixels || (H != 0 && W > MaxImagePixels / H))
        R.Damaged("the bitmap size " + std::to_string(W) + " x " + std::to_string(H) + " is out of range");
    FBitmapPixels += W * H;
    const std::int64_t Allowance = BasePixels + PixelsPerByte * FBitmapRecordBytes;
    if (FBitmapPixels > Allowance)
        R.Damaged("the metafile's bitmaps come to more than " + std::to_string(Allowance) +
                  " pixels, far more than its bitmap records hold");
}

TDecodedDib TVLXWmf::RecordBitmap(const TEmfRecord& R, std::size_t Field, std::int64_t BandStart, std::int64_t BandRows)
{
    const TRecordDib Dib = RecordDib(R, Field);
    const TDibSize Size = DibSize(Dib);
    ChargeBitmap(R, Size.Width, BandRows >= 0 && BandRows < std::abs(Size.Height) ? BandRows : Size.Height);
    return DecodeDib(R, Dib, BandStart, BandRows);
}

int TVLXWmf::AddRecordImage(const TBitmap& B, bool Mono)
{
    return FPage->FParent->AddImage(B, Mono ? icCCITT42 : icFlate, false, -1);
}

void TVLXWmf::ConcatPage(const TVLXAffine& L)
{
    // L takes page units to page units; the content stream's matrix works on PDF points, which
    // the page's projection reaches from page units.
    auto Pr = [this](double X, double Y, double& PX, double& PY) {
        PX = FPage->XProjection(static_cast<float>(X));
        PY = FPage->YProjection(static_cast<float>(Y));
    };
    constexpr double Step = 100;
    double Z0x, Z0y, Z1x, Z1y, Z2x, Z2y, W0x, W0y, W1x, W1y, W2x, W2y, Qx, Qy;
    Pr(0, 0, Z0x, Z0y);
    Pr(Step, 0, Z1x, Z1y);
    Pr(0, Step, Z2x, Z2y);
    L.Apply(0, 0, Qx, Qy);
    Pr(Qx, Qy, W0x, W0y);
    L.Apply(Step, 0, Qx, Qy);
    Pr(Qx, Qy, W1x, W1y);
    L.Apply(0, Step, Qx, Qy);
    Pr(Qx, Qy, W2x, W2y);
    const double Kx = Z1x - Z0x, Ky = Z2y - Z0y;
    const double A = (W1x - W0x) / Kx, B = (W1y - W0y) / Kx, C = (W2x - W0x) / Ky, D = (W2y - W0y) / Ky;
    FPage->Concat(static_cast<float>(A), static_cast<float>(B), static_cast<float>(C), static_cast<float>(D),
                  static_cast<float>(W0x - A * Z0x - C * Z0y), static_cast<float>(W0y - B * Z0x - D * Z0y));
}

void TVLXWmf::PlaceImage(int Index, double X, double Y, double W, double H, const std::string& GState)
{
    const TVLXAffine M = Mapping();
    double X0, Y0, X1, Y1, X3, Y3;
    M.Apply(X, Y, X0, Y0);
    M.Apply(X + W, Y, X1, Y1);
    M.Apply(X, Y + H, X3, Y3);
    const bool Upright = M.AxisAligned() && X1 > X0 && Y3 > Y0;
    const double Wp = std::hypot(X1 - X0, Y1 - Y0), Hp = std::hypot(X3 - X0, Y3 - Y0);
    if (!(Wp > 0 && Hp > 0 && std::isfinite(Wp) && std::isfinite(Hp)))
        return;
    if (!Upright || !GState.empty())
        FPage->GStateSave();
    if (!GState.empty())
        FPage->SaveToPageStream("/" + GState + " gs");
    if (!Upright) {
        // Drawn upright at the first corner, then carried onto the mapped parallelogram
        // (turned, sheared or mirrored) by the page's transform.
        TVLXAffine L;
        L.A = (X1 - X0) / Wp;
        L.B = (Y1 - Y0) / Wp;
        L.C = (X3 - X0) / Hp;
        L.D = (Y3 - Y0) / Hp;
        L.E = X0 - L.A * X0 - L.C * Y0;
        L.F = Y0 - L.B * X0 - L.D * Y0;
        ConcatPage(L);
    }
    FPage->ShowImage(Index, X0, Y0, Wp, Hp, 0);
    if (!Upright || !GState.empty())
        FPage->GStateRestore();
}

void TVLXWmf::PlacePart(const TSourcePart& Part, double X, double Y, double W, double H, const std::string& GState,
                        int MaskIndex)
{
    if (!Part.Bitmap)
        return;
    const bool Mono = Part.Bitmap->PixelFormat() == pf1bit;
    const int Index = FPage->FParent->AddImage(*Part.Bitmap, Mono ? icCCITT42 : icFlate, false, MaskIndex);
    PlaceImage(Index, X + Part.U0 * W, Y + Part.V0 * H, (Part.U1 - Part.U0) * W, (Part.V1 - Part.V0) * H, GState);
}

std::string TVLXWmf::ConstantAlphaState(std::uint8_t Alpha)
{
    // One graphics state per alpha value, in the page's resources.
    auto* Resources = dynamic_cast<TVLXDictionaryObject*>(FPage->FParent->Resolve(FPage->PageObj->GetValue("Resources")));
    if (!Resources)
        throw Exception("Invalid page resources.");
    auto* States = dynamic_cast<TVLXDictionaryObject*>(FPage->FParent->Resolve(Resources->GetValue("ExtGState")));
    if (!States)
        States = Resources->AddValue("ExtGState", std::make_unique<TVLXDictionaryObject>(nullptr));
    const std::string Name = "VLXAlpha" + std::to_string(Alpha);
    if (States->FindValue(Name) < 0) {
        auto G = std::make_unique<TVLXDictionaryObject>(nullptr);
        G->AddNameValue("Type", "ExtGState");
        G->AddNumericValue("ca", Alpha / 255.0f);
        G->AddNumericValue("CA", Alpha / 255.0f);
        States->AddValue(Name, std::move(G));
    }
    return Name;
}

void TVLXWmf::FillDestination(std::int32_t X, std::int32_t Y, std::int32_t CX, std::int32_t CY)
{
    if (CX == 0 || CY == 0) {
        FPage->NewPath();
        return;
    }
    RectPath(X, Y, static_cast<double>(X) + CX, static_cast<double>(Y) + CY);
    FPage->Fill();
}

void TVLXWmf::PaintRop(std::uint32_t Rop, std::int32_t X, std::int32_t Y, std::int32_t CX, std::int32_t CY)
{
    // BLACKNESS and WHITENESS paint their own colour; the others paint with the brush.
    if (Rop == BLACKNESS || Rop == WHITENESS) {
        const TColor Color = Rop == BLACKNESS ? clBlack : clWhite;
        WriteFill(Color, MadeClip);
        FillDestination(X, Y, CX, CY);
        SetBrushColor(true);
        return;
    }
    SetBrushColor(!MadeClip);
    FillDestination(X, Y, CX, CY);
}

void TVLXWmf::VEMRBITBLT(const TEmfRecord& R)
{
    const std::int32_t XDest = R.I32(24), YDest = R.I32(28), CX = R.I32(32), CY = R.I32(36);
    const std::uint32_t Rop = R.U32(40);
    const std::int32_t XSrc = R.I32(44), YSrc = R.I32(48);
    const std::uint32_t CbBmi = R.U32(88), CbBits = R.U32(96);
    if (!AcceptedRop(Rop))
        return;
    const bool InText = FTextContinue;
    if (InText)
        SetTextContinue(false);
    if (CbBmi != 0 && CbBits != 0 && RopUsesSource(Rop)) {
        // A copy without stretching: the source rectangle has the destination's size.
        const TDecodedDib D = RecordBitmap(R, 84);
        PlacePart(CropDib(D, XSrc, YSrc, CX, CY, Rop), XDest, YDest, CX, CY);
    } else if (CX != 0 && CY != 0) {
        PaintRop(Rop, XDest, YDest, CX, CY);
    } else {
        FPage->NewPath();
    }
    if (InText)
        SetTextContinue(true);
}

namespace {

// A source rectangle of a stretching record; a zero extent takes the whole DIB, as some
// writers leave it.
void SourceRect(const TDecodedDib& D, std::int64_t& SX, std::int64_t& SY, std::int64_t& SW, std::int64_t& SH)
{
    if (SW == 0 || SH == 0) {
        SX = SY = 0;
        SW = D.Bitmap->Width();
        SH = D.Bitmap->Height();
    }
}

}  // namespace

void TVLXWmf::VEMRSETSTRETCHBLT(const TEmfRecord& R)
{
    const std::int32_t XDest = R.I32(24), YDest = R.I32(28), CX = R.I32(32), CY = R.I32(36);
    const std::uint32_t Rop = R.U32(40);
    if (R.U32(84) != 0 && R.U32(92) != 0 && RopUsesSource(Rop)) {
        const TDecodedDib D = RecordBitmap(R, 84);
        std::int64_t SX = R.I32(44), SY = R.I32(48), SW = R.I32(100), SH = R.I32(104);
        SourceRect(D, SX, SY, SW, SH);
        // The source bitmap at its own resolution, stretched by the page.
        PlacePart(CropDib(D, SX, SY, SW, SH, Rop), XDest, YDest, CX, CY);
    } else {
        PaintRop(Rop, XDest, YDest, CX, CY);
    }
}

void TVLXWmf::VEMRSETDIBITSTODEVICE(const TEmfRecord& R)
{
    const std::int32_t XDest = R.I32(24), YDest = R.I32(28), XSrc = R.I32(32), YSrc = R.I32(36);
    const std::int32_t CX = R.I32(40), CY = R.I32(44);
    const std::uint32_t StartScan = R.U32(68), Scans = R.U32(72);
    // A record may carry only a band of the DIB's scan lines: it draws those rows alone.
    const TDecodedDib D = RecordBitmap(R, 48, StartScan, Scans);
    PlacePart(CropDib(D, XSrc, YSrc, CX, CY, SRCCOPY), XDest, YDest, CX, CY);
}

void TVLXWmf::VEMRSTRETCHDIBITS(const TEmfRecord& R)
{
    const std::int32_t XDest = R.I32(24), YDest = R.I32(28);
    const std::uint32_t Rop = R.U32(68);
    const std::int32_t CXDest = R.I32(72), CYDest = R.I32(76);
    if (!RopUsesSource(Rop)) {
        PaintRop(Rop, XDest, YDest, CXDest, CYDest);
        return;
    }
    const TDecodedDib D = RecordBitmap(R, 48);
    std::int64_t SX = R.I32(32), SY = R.I32(36), SW = R.I32(40), SH = R.I32(44);
    SourceRect(D, SX, SY, SW, SH);
    PlacePart(CropDib(D, SX, SY, SW, SH, Rop), XDest, YDest, CXDest, CYDest);
}

void TVLXWmf::VEMRALPHABLEND(const TEmfRecord& R)
{
    const std::int32_t XDest = R.I32(24), YDest = R.I32(28), CXDest = R.I32(32), CYDest = R.I32(36);
    const std::uint8_t ConstantAlpha = R.U8(42), AlphaFormat = R.U8(43);
    const std::int32_t CXSrc = R.I32(100), CYSrc = R.I32(104);
    if (CXSrc <= 0 || CYSrc <= 0) {
        FillDestination(XDest, YDest, CXDest, CYDest);
        return;
    }
    if (ConstantAlpha == 0)
        return;  // fully transparent
    const TDecodedDib D = RecordBitmap(R, 84);
    TSourcePart Part = CropDib(D, R.I32(44), R.I32(48), CXSrc, CYSrc, SRCCOPY);
    if (!Part.Bitmap)
        return;
    // The page's transparency blends over whatever lies beneath: the constant alpha as a
    // graphics state, per-pixel alpha as a mask of the pixels at least half covered, their
    // colours taken back from premultiplied form.
    int MaskIndex = -1;
    if ((AlphaFormat & AC_SRC_ALPHA) && !Part.Alpha.empty()) {
        TBitmap& B = *Part.Bitmap;
        TBitmap Mask;
        Mask.SetPixelFormat(pf1bit);
        Mask.SetPalette({ColorToRGBQuad(clBlack), ColorToRGBQuad(clWhite)});
        Mask.SetSize(B.Width(), B.Height());
        bool AnyMasked = false;
        for (int K = 0; K < B.Height(); ++K) {
            std::uint8_t* P = B.ScanLine(K);
            for (int X = 0; X < B.Width(); ++X, P += 3) {
                const unsigned A = Part.Alpha[static_cast<std::size_t>(K) * B.Width() + X];
                if (A > 0 && A < 255)
                    for (int Ch = 0; Ch < 3; ++Ch)
                        P[Ch] = static_cast<std::uint8_t>(std::min(255u, P[Ch] * 255u / A));
                const bool Shown = A >= 128;
                AnyMasked |= !Shown;
                Mask.SetPixelValue(X, K, Shown ? 0 : 1);
            }
        }
        if (AnyMasked)
            MaskIndex = FPage->FParent->AddImage(Mask, icCCITT42, true, -1);
    }
    PlacePart(Part, XDest, YDest, CXDest, CYDest, ConstantAlpha == 255 ? std::string() : ConstantAlphaState(ConstantAlpha),
              MaskIndex);
}

}  // namespace vlx
