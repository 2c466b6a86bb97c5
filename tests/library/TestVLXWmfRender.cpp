// Metafiles built record by record from the published layouts, played with ShowMetafile and
// rendered: the colours at points the format fixes.
#include "VLXWmf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#ifdef VLX_HAVE_UEMF
#include <uemf.h>
#endif

#include "EmfFixtures.h"
#include "Netpbm.h"
#include "StartedDoc.h"
#include "TestSupport.h"

using namespace vlx;
using vlxtest::EmfFile;
using vlxtest::EmfRec;
using vlxtest::EmfRecord;

namespace {

using Records = std::vector<std::vector<std::uint8_t>>;

// Colours keep red in the lowest byte and blue in the third, the order At() rebuilds from the
// image. The pixel values handed to MakeDib below run the other way round: there 0xFF0000 is red.
constexpr TColor kRed = 0x0000FF, kBlue = 0xFF0000, kWhite = 0xFFFFFF, kBlack = 0;

// A point maps as x' = M11 * x + M21 * y + Dx and y' = M12 * x + M22 * y + Dy. With (0, 1, -1, 0,
// 100, 0) the rectangle 10, 10, 60, 30 lands on x 70..90 and y 10..60, so (80, 35) is inside and
// its old centre (35, 20) is not. With (1, 0, 1, 1, 0, 0) a box 20 wide is shifted right by its y,
// so at y = 95 it covers x 95..115.
std::vector<std::uint8_t> XForm(std::uint32_t Type, float M11, float M12, float M21, float M22, float Dx, float Dy,
                                std::uint32_t Mode = 0)
{
    EmfRec R(Type);
    R.F32(M11).F32(M12).F32(M21).F32(M22).F32(Dx).F32(Dy);
    // Only the modify record has a mode field after the matrix. For EMR_SETWORLDTRANSFORM the Mode
    // argument is dropped, because an extra field would not belong to that record.
    if (Type == EMR_MODIFYWORLDTRANSFORM)
        R.U32(Mode);
    return R.Done();
}

// A solid brush of Color in slot 1, selected, and the null pen: shapes are filled only.
Records FillWith(TColor Color)
{
    // Slot 0 of a metafile's handle table stands for the metafile itself, so the brush goes into
    // slot 1. Without an outline, probes just outside a shape must stay white.
    return {EmfRecord(EMR_CREATEBRUSHINDIRECT, {1, BS_SOLID, Color, 0}), EmfRecord(EMR_SELECTOBJECT, {1}),
            EmfRecord(EMR_SELECTOBJECT, {std::int64_t(kStockObjectFlag | NULL_PEN)})};
}

// A is taken by value, so the caller's list stays as it was and can be reused as a prefix. Order
// matters: A's records play first and set the state that B's records draw with.
Records Cat(Records A, const Records& B)
{
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

std::vector<std::uint8_t> Rect(std::int32_t L, std::int32_t T, std::int32_t R, std::int32_t B)
{
    return EmfRecord(EMR_RECTANGLE, {L, T, R, B});
}

// The page rendered at 72 dpi: one pixel per point, and per device unit of the default
// reference device.
struct Rendered {
    vlxtest::NetpbmImage Image;
    TColor At(int X, int Y) const
    {
        // Channel 0 is red and goes into the low byte. A pure blue pixel gives 255 << 16, which
        // equals kBlue.
        return Image.At(X, Y, 0) | Image.At(X, Y, 1) << 8 | Image.At(X, Y, 2) << 16;
    }
};

// The metafile is shown at the page origin with scale 1, the PDF is written and checked, then
// pdftoppm rasterises page 1. At 72 dpi a probe's coordinates are therefore the metafile's device
// units, counted from the top left corner.
Rendered RenderData(std::vector<std::uint8_t> Emf, const std::string& Name = "wmf-render")
{
    vlxtest::StartedDoc D;
    const auto Pdf = vlxtest::TempFile(Name + ".pdf");
    D.Doc.SetFileName(Pdf.u16string());
    TMetafile M;
    M.SetData(std::move(Emf));
    D.Page().ShowMetafile(M, 0, 0, 1, 1);
    // The document has to be ended before the tools below run, since they read the finished file
    // from disk.
    D.Doc.EndDoc();
    vlxtest::ExpectQpdfClean(Pdf);
    const auto Base = vlxtest::TempFile(Name);
    // With -singlefile pdftoppm adds no page number to the output name, so the image is found at
    // Base plus ".ppm".
    const auto R = vlxtest::RunTool({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-singlefile", Pdf.string(),
                                     Base.string()});
    // This is EXPECT and not ASSERT because a fatal assertion returns without a value, which a
    // function returning Rendered cannot do.
    EXPECT_EQ(R.ExitCode, 0) << R.Out;
    return {vlxtest::ReadNetpbm(Base.string() + ".ppm")};
}

// Four handles give slots 0 to 3, enough for the brushes in slots 1 and 2. A case that creates an
// object in a higher slot must pass a larger count.
Rendered Render(const Records& Rs, std::uint16_t Handles = 4) { return RenderData(EmfFile(Rs, Handles)); }

// Colours match when each channel is within a few steps (anti-aliased edges are not probed).
bool Near(TColor A, TColor B)
{
    // The three channels are compared one by one at shifts 0, 8 and 16. A difference of 8 still
    // passes, so a half blend that rounds to 0x7F matches 0x80, while red against white fails by
    // 255 in green and blue.
    for (int S = 0; S < 24; S += 8)
        if (std::abs(((A >> S) & 0xFF) - ((B >> S) & 0xFF)) > 8)
            return false;
    return true;
}

struct Probe {
    int X, Y;
    TColor Color;
};

struct RenderCase {
    const char* Name;
    Records Body;
    // An initializer_list refers to its elements and does not own them. The cases must be written
    // inside the call itself, as below, or use a named list that outlives the call, such as
    // InchSquare.
    std::initializer_list<Probe> Probes;
};

// Declared ahead because ExpectCases calls it before its definition.
void ExpectColours(const Rendered& R, std::initializer_list<Probe> Probes);

// Each case's records after Prefix, rendered and probed.
void ExpectCases(const Records& Prefix, std::initializer_list<RenderCase> Cases)
{
    // Every case gets a document of its own, so no brush, clip or mapping leaks into the next one.
    // The trace adds the case name to a failure, which would otherwise show only coordinates.
    for (const RenderCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        ExpectColours(Render(Cat(Prefix, C.Body)), C.Probes);
    }
}

void ExpectColours(const Rendered& R, std::initializer_list<Probe> Probes)
{
    for (const Probe& P : Probes)
        EXPECT_TRUE(Near(R.At(P.X, P.Y), P.Color))
            << "at " << P.X << ", " << P.Y << ": " << std::hex << R.At(P.X, P.Y) << " instead of " << P.Color;
}

}  // namespace

// Each map mode puts a red square where the format's mapping puts it.
TEST(WmfRender, MapModesPlaceDrawingsWhereTheFormatSays)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    // Fixed metric and English modes: one inch (72 device pixels) of units, y upwards.
    auto Inch = [](int Mode, int PerInch) {
        // The square runs from a quarter inch to one and a quarter inches, which is pixel 18 to
        // 90. For MM_LOMETRIC, 254 / 4 is 63 in integers and 63 * 72 / 254 is about 17.9. The y
        // values are negative because these modes count upwards from the top of the page.
        return Records{EmfRecord(EMR_SETMAPMODE, {Mode}),
                       Rect(PerInch / 4, -PerInch / 4, PerInch + PerInch / 4, -(PerInch + PerInch / 4))};
    };
    // (54, 54) is the middle of the 18..90 square. The two probes at 100 lie just past its edges
    // and turn red if the scale is too large.
    const std::initializer_list<Probe> InchSquare = {{54, 54, kRed}, {54, 100, kWhite}, {100, 54, kWhite}};
    // With window origin (100, 100) the rectangle 110..130 lands on 10..30, and a viewport origin
    // of (50, 0) moves it on to x 60..80. The isotropic case uses the smaller of the scales 2 and
    // 1 for both axes, so x = 150 stays white; the anisotropic case stretches x to 200, so the
    // same point is red. In the case with translation 10 and viewport scale 2, the edges are (0 +
    // 10) * 2 = 20 and (20 + 10) * 2 = 60.
    ExpectCases(FillWith(kRed), {
        {"MM_TEXT with a window origin",
         {EmfRecord(EMR_SETWINDOWORGEX, {100, 100}), Rect(110, 110, 130, 130)},
         {{20, 20, kRed}, {120, 120, kWhite}}},
        {"MM_TEXT with both origins",
         {EmfRecord(EMR_SETWINDOWORGEX, {100, 100}), EmfRecord(EMR_SETVIEWPORTORGEX, {50, 0}),
          Rect(110, 110, 130, 130)},
         {{70, 20, kRed}, {20, 20, kWhite}}},
        {"MM_LOMETRIC", Inch(MM_LOMETRIC, 254), InchSquare},
        {"MM_HIMETRIC", Inch(MM_HIMETRIC, 2540), InchSquare},
        {"MM_LOENGLISH", Inch(MM_LOENGLISH, 100), InchSquare},
        {"MM_HIENGLISH", Inch(MM_HIENGLISH, 1000), InchSquare},
        {"MM_TWIPS", Inch(MM_TWIPS, 1440), InchSquare},
        // A 100 x 100 window on a 200 x 100 viewport keeps its units square.
        {"MM_ISOTROPIC",
         {EmfRecord(EMR_SETMAPMODE, {MM_ISOTROPIC}), EmfRecord(EMR_SETWINDOWEXTEX, {100, 100}),
          EmfRecord(EMR_SETVIEWPORTEXTEX, {200, 100}), Rect(0, 0, 100, 100)},
         {{50, 50, kRed}, {150, 50, kWhite}}},
        {"MM_ANISOTROPIC",
         {EmfRecord(EMR_SETMAPMODE, {MM_ANISOTROPIC}), EmfRecord(EMR_SETWINDOWEXTEX, {100, 100}),
          EmfRecord(EMR_SETVIEWPORTEXTEX, {200, 100}), Rect(0, 0, 100, 100)},
         {{150, 50, kRed}, {50, 150, kWhite}}},
        // The world transform comes first: its translation is scaled by the viewport too.
        {"world transform before the viewport",
         {EmfRecord(EMR_SETMAPMODE, {MM_ANISOTROPIC}), EmfRecord(EMR_SETWINDOWEXTEX, {1, 1}),
          EmfRecord(EMR_SETVIEWPORTEXTEX, {2, 2}), XForm(EMR_SETWORLDTRANSFORM, 1, 0, 0, 1, 10, 0),
          Rect(0, 0, 20, 20)},
         {{15, 30, kWhite}, {50, 30, kRed}}},
        // A quarter turn: x' = 100 - y, y' = x.
        {"rotation",
         {XForm(EMR_SETWORLDTRANSFORM, 0, 1, -1, 0, 100, 0), Rect(10, 10, 60, 30)},
         {{80, 35, kRed}, {35, 20, kWhite}}},
        // x' = x + y.
        {"shear",
         {XForm(EMR_SETWORLDTRANSFORM, 1, 0, 1, 1, 0, 0), Rect(0, 0, 20, 100)},
         {{110, 95, kRed}, {10, 95, kWhite}, {10, 5, kRed}}},
        {"rotated ellipse",
         {XForm(EMR_SETWORLDTRANSFORM, 0, 1, -1, 0, 100, 0), EmfRecord(EMR_ELLIPSE, {0, 0, 100, 40})},
         {{80, 50, kRed}, {50, 20, kWhite}, {62, 10, kWhite}}},
    });
}

// Bitmap records draw their source pixels over the destination, blended over what lies below.
TEST(WmfRender, BitmapRecordsDrawTheirPixels)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    using vlxtest::Blt;
    using vlxtest::MakeDib;
    // Left half index 0, right half index 1.
    auto Halves = [](std::vector<std::uint32_t> Palette) {
        return MakeDib(16, 16, 1, Palette, [](int X, int) { return X < 8 ? 0u : 1u; });
    };
    // Y counts from the top of the picture here, so the upper eight rows are red. The two-band
    // case relies on that to show whether its halves land in the right order.
    const vlxtest::Dib RedTopBlueBottom =
        MakeDib(16, 16, 24, {}, [](int, int Y) { return Y < 8 ? 0xFF0000u : 0x0000FFu; });
    const vlxtest::Dib OneRed = MakeDib(1, 1, 24, {}, [](int, int) { return 0xFF0000u; });
    // Premultiplied: an opaque red pixel and a transparent one.
    const vlxtest::Dib RedAndClear = MakeDib(2, 1, 32, {}, [](int X, int) { return X == 0 ? 0xFFFF0000u : 0u; });
    // The square reaches 10 pixels beyond the blended area on the left and top. The probe at (95,
    // 95) shows that black outside the destination is left alone.
    const Records BlackSquare = Cat(FillWith(kBlack), {Rect(90, 90, 150, 150)});
    // Stretching 16 pixels to 64 makes a source pixel 4 wide, so index 0 covers x 100..132 and
    // index 1 covers 132..164. In the blend value 0x00800000 the third byte is the constant alpha
    // 128, which turns full red over black into 0x80 red. The value 0x01FF0000 has full constant
    // alpha and asks for the pixels' own alpha instead. In the last case a later rectangle must
    // still be red, so the black raster fill may not remain the current fill colour.
    ExpectCases({}, {
        {"1-bit black and white, stretched 16 to 64",
         {vlxtest::StretchDIBits({100, 100, 164, 164}, 100, 100, 16, 16, Halves({0x000000, 0xFFFFFF}), 64, 64)},
         {{116, 132, kBlack}, {148, 132, kWhite}, {148, 160, kWhite}, {116, 102, kBlack}}},
        {"1-bit red and blue",
         {vlxtest::StretchDIBits({100, 100, 164, 164}, 100, 100, 16, 16, Halves({0xFF0000, 0x0000FF}), 64, 64)},
         {{116, 132, kRed}, {148, 132, kBlue}}},
        {"SETDIBITSTODEVICE in two bands",
         {vlxtest::SetDIBitsToDevice({100, 100, 116, 116}, 16, 16, RedTopBlueBottom, 0, 8),
          vlxtest::SetDIBitsToDevice({100, 100, 116, 116}, 16, 16, RedTopBlueBottom, 8, 8)},
         {{108, 102, kRed}, {108, 106, kRed}, {108, 110, kBlue}, {108, 114, kBlue}}},
        {"half red over black",
         Cat(BlackSquare, {Blt(EMR_ALPHABLEND, {100, 100, 140, 140}, 40, 40, 0x00800000, &OneRed, 1, 1)}),
         {{120, 120, 0x000080}, {95, 95, kBlack}}},
        {"per-pixel alpha over black",
         Cat(BlackSquare, {Blt(EMR_ALPHABLEND, {100, 100, 140, 120}, 40, 20, 0x01FF0000, &RedAndClear, 2, 1)}),
         {{110, 110, kRed}, {130, 110, kBlack}}},
        {"BLACKNESS", Cat(FillWith(kRed), {Blt(EMR_BITBLT, {100, 100, 140, 140}, 40, 40, 0x42, nullptr)}),
         {{120, 120, kBlack}}},
        {"WHITENESS", Cat(BlackSquare, {Blt(EMR_BITBLT, {100, 100, 140, 140}, 40, 40, 0xFF0062, nullptr)}),
         {{120, 120, kWhite}, {95, 95, kBlack}}},
        {"the brush paints again after BLACKNESS",
         Cat(FillWith(kRed), {Blt(EMR_BITBLT, {100, 100, 140, 140}, 40, 40, 0x42, nullptr), Rect(200, 100, 240, 140)}),
         {{120, 120, kBlack}, {220, 120, kRed}}},
    });
}

namespace {

// Region data (RGNDATA) of rectangles in device units.
std::vector<std::int32_t> RegionData(const std::vector<TRect>& Rects)
{
    // The header is eight 32-bit values: its own size of 32 bytes, the type 1 for rectangles,
    // their count, their size in bytes and a bounding box left zero. Each rectangle then adds four
    // values, so two rectangles give 16 values, or 64 bytes.
    std::vector<std::int32_t> D = {32, 1, static_cast<std::int32_t>(Rects.size()),
                                   static_cast<std::int32_t>(16 * Rects.size()), 0, 0, 0, 0};
    for (const TRect& R : Rects)
        D.insert(D.end(), {R.Left, R.Top, R.Right, R.Bottom});
    return D;
}

std::vector<std::uint8_t> ClipRegion(std::uint32_t Mode, const std::vector<TRect>& Rects)
{
    const auto Data = RegionData(Rects);
    EmfRec R(EMR_EXTSELECTCLIPRGN);
    // The size field counts the region data alone, without the mode. One rectangle makes 12
    // values, which is 48 bytes.
    R.U32(static_cast<std::uint32_t>(4 * Data.size())).U32(Mode);
    for (std::int32_t V : Data)
        R.I32(V);
    return R.Done();
}

std::vector<std::uint8_t> Polygon(const std::vector<TPoint>& Points)
{
    EmfRec R(EMR_POLYGON);
    // The bounds are left empty, so a fill test expects the shape to come from the points and not
    // from this box.
    R.Box(0, 0, 0, 0).U32(static_cast<std::uint32_t>(Points.size()));
    for (const TPoint& P : Points)
        R.I32(P.X).I32(P.Y);
    return R.Done();
}

// RGN_COPY replaces the clip, and the others combine the new region with the clip in force. With
// no clip set, the whole surface counts as the old region, so RGN_XOR with a 50 x 50 square cuts a
// hole.
constexpr std::uint32_t RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5;

}  // namespace

// Clip records combine with the clip in force, and a restored state brings back its clip.
TEST(WmfRender, ClipsCombineAndComeBack)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    // The rectangle covers more than the clips leave open. A red probe inside it means the clip
    // lets that point through, and a white one means the clip holds it back.
    const auto Paint = Rect(0, 0, 200, 200);
    // In the restore case the clip 0..100 is saved and then cut to 0..50, so (75, 75) is red only
    // if the saved clip returns. RGN_DIFF takes 50..150 from 0..100 and leaves x 0..50, while
    // RGN_AND on the same rectangles leaves 50..100.
    ExpectCases(FillWith(kRed), {
        {"two clip rectangles intersect",
         {EmfRecord(EMR_INTERSECTCLIPRECT, {0, 0, 100, 100}), EmfRecord(EMR_INTERSECTCLIPRECT, {50, 50, 150, 150}), Paint},
         {{75, 75, kRed}, {25, 25, kWhite}, {125, 125, kWhite}}},
        {"restore brings back the saved clip",
         {EmfRecord(EMR_INTERSECTCLIPRECT, {0, 0, 100, 100}), EmfRecord(EMR_SAVEDC),
          EmfRecord(EMR_INTERSECTCLIPRECT, {0, 0, 50, 50}), EmfRecord(EMR_RESTOREDC, {-1}), Paint},
         {{75, 75, kRed}, {25, 25, kRed}, {150, 150, kWhite}}},
        {"restore to no clip",
         {EmfRecord(EMR_SAVEDC), EmfRecord(EMR_INTERSECTCLIPRECT, {0, 0, 50, 50}), EmfRecord(EMR_RESTOREDC, {-1}), Paint},
         {{150, 150, kRed}}},
        {"RGN_AND", {ClipRegion(RGN_COPY, {{0, 0, 100, 100}}), ClipRegion(RGN_AND, {{50, 0, 150, 100}}), Paint},
         {{75, 50, kRed}, {25, 50, kWhite}, {125, 50, kWhite}}},
        {"RGN_COPY replaces", {ClipRegion(RGN_COPY, {{0, 0, 100, 100}}), ClipRegion(RGN_COPY, {{50, 0, 150, 100}}), Paint},
         {{125, 50, kRed}, {25, 50, kWhite}}},
        {"RGN_DIFF", {ClipRegion(RGN_COPY, {{0, 0, 100, 100}}), ClipRegion(RGN_DIFF, {{50, 0, 150, 100}}), Paint},
         {{25, 50, kRed}, {75, 50, kWhite}, {125, 50, kWhite}}},
        {"RGN_OR", {ClipRegion(RGN_COPY, {{0, 0, 50, 50}}), ClipRegion(RGN_OR, {{100, 0, 150, 50}}), Paint},
         {{25, 25, kRed}, {125, 25, kRed}, {75, 25, kWhite}}},
        {"RGN_XOR of the whole surface", {ClipRegion(RGN_XOR, {{0, 0, 50, 50}}), Paint},
         {{25, 25, kWhite}, {100, 100, kRed}}},
        {"an excluded rectangle",
         {EmfRecord(EMR_INTERSECTCLIPRECT, {0, 0, 100, 100}), EmfRecord(EMR_EXCLUDECLIPRECT, {25, 25, 75, 75}), Paint},
         {{10, 10, kRed}, {50, 50, kWhite}, {150, 150, kWhite}}},
        {"a region and an intersecting rectangle",
         {ClipRegion(RGN_COPY, {{0, 0, 100, 100}}), EmfRecord(EMR_INTERSECTCLIPRECT, {50, 50, 150, 150}), Paint},
         {{75, 75, kRed}, {25, 25, kWhite}}},
    });
}

// Fill records use the fill mode and the brush the format gives them.
TEST(WmfRender, FillsTakeTheirModeAndBrush)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    // Both squares run in the same direction inside one path. The point (50, 50) is then enclosed
    // twice, which is what tells the two fill modes apart.
    const Records Square = {EmfRecord(EMR_BEGINPATH), Polygon({{0, 0}, {100, 0}, {100, 100}, {0, 100}}),
                            Polygon({{25, 25}, {75, 25}, {75, 75}, {25, 75}}), EmfRecord(EMR_ENDPATH),
                            EmfRecord(EMR_FILLPATH, {0, 0, 100, 100})};
    // No mode is set here, so the default alternate rule applies: two enclosures are an even
    // number, and the inner square stays a hole.
    ExpectColours(Render(Cat(FillWith(kRed), Square)), {{10, 10, kRed}, {50, 50, kWhite}});
    // Under the winding rule the count at the centre is 2, not zero, so the hole is filled. The
    // mode record has to come before the fill record.
    ExpectColours(Render(Cat(Cat(FillWith(kRed), {EmfRecord(EMR_SETPOLYFILLMODE, {WINDING})}), Square)),
                  {{10, 10, kRed}, {50, 50, kRed}});

    // A pixel is one device pixel of its colour.
    ExpectColours(Render({EmfRecord(EMR_SETPIXELV, {100, 100, kRed})}), {{100, 100, kRed}, {102, 100, kWhite}});

    // EMR_FILLRGN with brush 2 (blue) while brush 1 (red) is selected; then a red rectangle.
    EmfRec Fill(EMR_FILLRGN);
    const auto Data = RegionData({{0, 0, 50, 50}});
    Fill.Box(0, 0, 50, 50).U32(static_cast<std::uint32_t>(4 * Data.size())).U32(2);
    for (std::int32_t V : Data)
        Fill.I32(V);
    // The region must take the brush named in its own record. The rectangle afterwards must be red
    // again, which shows that the selected brush was not replaced by the region's.
    ExpectColours(Render(Cat(FillWith(kRed), {EmfRecord(EMR_CREATEBRUSHINDIRECT, {2, BS_SOLID, kBlue, 0}), Fill.Done(),
                                              Rect(100, 0, 150, 50)})),
                  {{25, 25, kBlue}, {125, 25, kRed}});
}

#ifdef VLX_HAVE_UEMF

namespace {

// A metafile that libUEMF writes: a header on a 720-pixel, 254 mm device (72 pixels an inch,
// as the default reference device) with a frame of 288 pixels, the records Body appends with
// libUEMF's record constructors, and the end record.
std::vector<std::uint8_t> UemfFile(const std::function<void(EMFTRACK*, EMFHANDLES*)>& Body)
{
    const auto Path = vlxtest::TempFile("uemf-fixture.emf");
    EMFTRACK* Et = nullptr;
    EMFHANDLES* Eht = nullptr;
    EXPECT_EQ(emf_start(Path.c_str(), 4096, 4096, &Et), 0);
    EXPECT_EQ(emf_htable_create(128, 128, &Eht), 0);
    // Bounds include their last pixel, so 0 to 287 is 288 pixels.
    const U_RECTL Bounds = rectl_set(point32_set(0, 0), point32_set(287, 287));
    // The frame is in hundredths of a millimetre: 288 pixels at 72 to the inch are 4 inches, or
    // 101.6 mm, hence 10160.
    const U_RECTL Frame = rectl_set(point32_set(0, 0), point32_set(10160, 10160));
    emf_append(reinterpret_cast<PU_ENHMETARECORD>(
                   U_EMRHEADER_set(Bounds, Frame, nullptr, 0, nullptr, sizel_set(720, 720), sizel_set(254, 254), 0)),
               Et, 1);
    // The body's records must fall between the header and the end record, because emf_append
    // writes them in call order.
    Body(Et, Eht);
    emf_append(reinterpret_cast<PU_ENHMETARECORD>(U_EMREOF_set(0, nullptr, Et)), Et, 1);
    // Finishing completes the header's totals and writes the file, so the bytes can be read back
    // only after this call.
    EXPECT_EQ(emf_finish(Et, Eht), 0);
    emf_free(&Et);
    emf_htable_free(&Eht);
    const std::string Bytes = vlxtest::ReadFile(Path);
    return std::vector<std::uint8_t>(Bytes.begin(), Bytes.end());
}

// The last argument tells libUEMF to free the record once it is appended. Callers hand over a
// freshly built record and must not use it again.
void Append(EMFTRACK* Et, char* Record) { emf_append(reinterpret_cast<PU_ENHMETARECORD>(Record), Et, 1); }

// A solid brush of red, green, blue selected, and the null pen.
void UemfFill(EMFTRACK* Et, EMFHANDLES* Eht, std::uint8_t R, std::uint8_t G, std::uint8_t B)
{
    // The create call picks a free slot in Eht and stores it in Brush, so it has to run before the
    // selection that uses the number. The null pen is a stock object and needs no slot.
    std::uint32_t Brush = 0;
    Append(Et, createbrushindirect_set(&Brush, Eht, logbrush_set(U_BS_SOLID, colorref3_set(R, G, B), 0)));
    Append(Et, selectobject_set(Brush, Eht));
    Append(Et, U_EMRSELECTOBJECT_set(U_NULL_PEN));
}

U_RECTL Box(int L, int T, int R, int B) { return rectl_set(point32_set(L, T), point32_set(R, B)); }

// A DIB's header and colour table, as libUEMF builds them (freed with free()).
struct UemfBmi {
    // The struct owns this block and frees it when the case body ends, after the record has been
    // built from it. A copy would free the same block twice, so keep it a local that is not
    // copied.
    PU_BITMAPINFO Bmi;
    ~UemfBmi() { std::free(Bmi); }
};

}  // namespace

// The faults of the format's mapping, clipping and bitmap records, in metafiles that an
// independent library writes.
TEST(WmfRender, MetafilesWrittenByLibUemf)
{
    VLX_REQUIRE_TOOL("pdftoppm");
    struct Case {
        const char* Name;
        std::function<void(EMFTRACK*, EMFHANDLES*)> Body;
        std::initializer_list<Probe> Probes;
    };
    const Case Cases[] = {
        {"MM_LOMETRIC",
         [](EMFTRACK* Et, EMFHANDLES* Eht) {
             UemfFill(Et, Eht, 255, 0, 0);
             Append(Et, U_EMRSETMAPMODE_set(U_MM_LOMETRIC));
             // 254 units of 0.1 mm are 72 pixels, so 64 and 318 land near 18 and 90, the same
             // square the hand-built metric cases probe.
             Append(Et, U_EMRRECTANGLE_set(Box(64, -64, 318, -318)));
         },
         {{54, 54, kRed}, {54, 100, kWhite}, {100, 54, kWhite}}},
        {"window origin",
         [](EMFTRACK* Et, EMFHANDLES* Eht) {
             UemfFill(Et, Eht, 255, 0, 0);
             Append(Et, U_EMRSETWINDOWORGEX_set(point32_set(100, 100)));
             Append(Et, U_EMRRECTANGLE_set(Box(110, 110, 130, 130)));
         },
         {{20, 20, kRed}, {120, 120, kWhite}}},
        {"two clip rectangles and a restored clip",
         [](EMFTRACK* Et, EMFHANDLES* Eht) {
             UemfFill(Et, Eht, 255, 0, 0);
             Append(Et, U_EMRINTERSECTCLIPRECT_set(Box(0, 0, 100, 100)));
             Append(Et, U_EMRSAVEDC_set());
             Append(Et, U_EMRINTERSECTCLIPRECT_set(Box(50, 50, 150, 150)));
             Append(Et, U_EMRRECTANGLE_set(Box(0, 0, 200, 200)));
             Append(Et, U_EMRRESTOREDC_set(-1));
             // The restored clip is 0..100, and this rectangle lies wholly below it. The point
             // (50, 175) turns red if the restore drops the clip instead of bringing it back.
             Append(Et, U_EMRRECTANGLE_set(Box(0, 150, 200, 250)));
         },
         {{75, 75, kRed}, {25, 25, kWhite}, {125, 125, kWhite}, {50, 175, kWhite}}},
        {"1-bit DIB stretched from 16 to 64",
         [](EMFTRACK* Et, EMFHANDLES*) {
             U_RGBQUAD Colours[2] = {rgbquad_set(0, 0, 0, 0), rgbquad_set(255, 255, 255, 0)};
             const UemfBmi B{bitmapinfo_set(bitmapinfoheader_set(16, 16, 1, 1, U_BI_RGB, 0, 2835, 2835, 2, 0), Colours)};
             std::vector<char> Px;
             // A row of 16 one-bit pixels takes 2 bytes and is padded to 4, the row alignment a
             // DIB needs. All rows are equal, so the order of rows does not matter here.
             for (int Row = 0; Row < 16; ++Row)
                 Px.insert(Px.end(), {0, char(0xFF), 0, 0});  // left half index 0, right half 1
             // The bounds end at 163 because they include the last pixel, while the destination is
             // given as a size of 64.
             Append(Et, U_EMRSTRETCHDIBITS_set(Box(100, 100, 163, 163), point32_set(100, 100), point32_set(64, 64),
                                               point32_set(0, 0), point32_set(16, 16), U_DIB_RGB_COLORS, U_SRCCOPY,
                                               B.Bmi, static_cast<std::uint32_t>(Px.size()), Px.data()));
         },
         {{116, 132, kBlack}, {148, 132, kWhite}, {148, 160, kWhite}, {116, 160, kBlack}}},
        {"half red over black",
         [](EMFTRACK* Et, EMFHANDLES* Eht) {
             UemfFill(Et, Eht, 0, 0, 0);
             Append(Et, U_EMRRECTANGLE_set(Box(90, 90, 150, 150)));
             const UemfBmi B{bitmapinfo_set(bitmapinfoheader_set(1, 1, 1, 24, U_BI_RGB, 0, 2835, 2835, 0, 0), nullptr)};
             char Px[4] = {0, 0, char(0xFF), 0};  // blue, green, red
             // The third value is the constant alpha. 128 of 255 over black gives red 0x80, the
             // colour the probe expects.
             const U_BLEND Blend{0, 0, 128, 0};
             Append(Et, U_EMRALPHABLEND_set(Box(100, 100, 139, 139), point32_set(100, 100), point32_set(40, 40),
                                            point32_set(0, 0), point32_set(1, 1), xform_set(1, 0, 0, 1, 0, 0),
                                            colorref3_set(0, 0, 0), U_DIB_RGB_COLORS, Blend, B.Bmi, 4, Px));
         },
         {{120, 120, 0x000080}, {95, 95, kBlack}}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The file from libUEMF is already complete, so it goes straight to RenderData and not
        // through Render, which would wrap records in a header of its own.
        ExpectColours(RenderData(UemfFile(C.Body)), C.Probes);
    }
}

#endif
