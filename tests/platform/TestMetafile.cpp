#include "Metafile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "EmfFixtures.h"
#include "TestSupport.h"
#include "VLXDoc.h"

using namespace vlx;

namespace {

std::uint32_t At32(const std::vector<std::uint8_t>& D, std::size_t Off)
{
    std::uint32_t V;
    std::memcpy(&V, D.data() + Off, 4);  // the tests run on little-endian machines
    return V;
}

void Put32(std::vector<std::uint8_t>& D, std::size_t Off, std::uint32_t V) { std::memcpy(D.data() + Off, &V, 4); }

std::vector<TEmfRecord> Records(const std::vector<std::uint8_t>& Data)
{
    std::vector<TEmfRecord> Out;
    TEmfReader Reader(Data);
    TEmfRecord R;
    while (Reader.Next(R))
        Out.push_back(R);
    return Out;
}

// A recording made with a fresh metafile and canvas on the default reference device.
std::vector<std::uint8_t> Record(const std::function<void(TCanvas&)>& Draw, int Width = 0, int Height = 0)
{
    TMetafile M;
    if (Width) {
        M.SetWidth(Width);
        M.SetHeight(Height);
    }
    {
        TMetafileCanvas C(M);
        Draw(C);
    }
    return M.Data();
}

std::string ErrorOf(const std::function<void()>& F)
{
    try {
        F();
    } catch (const EMetafileError& E) {
        return E.what();
    }
    return "(no exception)";
}

struct Field {
    std::size_t Offset;
    std::uint32_t Value;
};
struct Expected {
    std::uint32_t Type, Size;
    std::vector<Field> Fields;
};

}  // namespace

// Each canvas call gives the records of the published layout, field by field.
TEST(MetafileCanvas, RecordsFollowThePublishedLayout)
{
    const auto Data = Record([](TCanvas& C) {
        C.Pen().SetColor(0x0000FF);
        C.Pen().SetWidth(3);
        C.Brush().SetColor(0x00FF00);
        C.Rectangle(10, 20, 110, 70);
        C.MoveTo(5, 6);
        C.LineTo(50, 60);
        C.Pen().SetColor(0xFF0000);
        C.Ellipse(1, 2, 3, 4);
        C.RoundRect(0, 0, 40, 30, 8, 6);
        C.Polygon({{1, 2}, {-3, 4}, {5, 6}});
        C.Polyline({{0, 0}, {70000, -1}});
        C.Brush().SetStyle(bsClear);
        C.Rectangle(0, 0, 5, 5);
        C.Pen().SetStyle(psClear);
        C.Polyline({{0, 0}, {1, 1}});
        C.Brush().SetColor(0x0000FF);
        C.FillRect({10, 10, 30, 20});
        C.Font().SetName("Liberation Sans");
        C.Font().SetSize(12);
        C.Font().SetStyle({fsBold, fsItalic});
        C.Font().SetColor(0x123456);
        C.TextOut(7, 8, std::string("Hi!"));
        C.SaveDC();
        C.SetMapMode(MM_ANISOTROPIC);
        C.SetWindowExt(100, 200);
        C.SetViewportOrg(-3, 4);
        C.SetTextAlign(TA_BASELINE);
        C.SetPolyFillMode(WINDING);
        C.SetWorldTransform({2, 0, 0, 2, 10, 20});
        C.RestoreDC(-1);
    });
    const std::uint32_t F1 = 0x3F800000, F2 = 0x40000000;  // 1.0f, 2.0f
    const std::vector<Expected> Table = {
        {EMR_HEADER, 108, {{40, kEmfSignature}, {44, 0x10000}, {48, static_cast<std::uint32_t>(Data.size())}}},
        {EMR_CREATEPEN, 28, {{8, 1}, {12, PS_SOLID}, {16, 3}, {20, 0}, {24, 0x0000FF}}},
        {EMR_SELECTOBJECT, 12, {{8, 1}}},
        {EMR_CREATEBRUSHINDIRECT, 24, {{8, 2}, {12, BS_SOLID}, {16, 0x00FF00}, {20, 0}}},
        {EMR_SELECTOBJECT, 12, {{8, 2}}},
        {EMR_SETBKCOLOR, 12, {{8, 0x00FF00}}},
        {EMR_RECTANGLE, 24, {{8, 10}, {12, 20}, {16, 110}, {20, 70}}},
        {EMR_MOVETOEX, 16, {{8, 5}, {12, 6}}},
        {EMR_LINETO, 16, {{8, 50}, {12, 60}}},
        {EMR_CREATEPEN, 28, {{8, 3}, {24, 0xFF0000}}},
        {EMR_SELECTOBJECT, 12, {{8, 3}}},
        {EMR_DELETEOBJECT, 12, {{8, 1}}},
        {EMR_ELLIPSE, 24, {{8, 1}, {12, 2}, {16, 3}, {20, 4}}},
        {EMR_ROUNDRECT, 32, {{8, 0}, {12, 0}, {16, 40}, {20, 30}, {24, 8}, {28, 6}}},
        // Bounds in device units (grown by half the pen width), count, 16-bit points.
        {EMR_POLYGON16, 40, {{8, static_cast<std::uint32_t>(-4)}, {12, 1}, {16, 6}, {20, 7}, {24, 3},
                             {28, 0x00020001}, {32, 0x0004FFFD}, {36, 0x00060005}}},
        // A point outside 16 bits takes the 32-bit record.
        {EMR_POLYLINE, 44, {{24, 2}, {28, 0}, {32, 0}, {36, 70000}, {40, 0xFFFFFFFF}}},
        {EMR_SELECTOBJECT, 12, {{8, kStockObjectFlag | NULL_BRUSH}}},
        {EMR_DELETEOBJECT, 12, {{8, 2}}},
        {EMR_SETBKMODE, 12, {{8, TRANSPARENT}}},
        {EMR_RECTANGLE, 24, {{16, 5}, {20, 5}}},
        {EMR_SELECTOBJECT, 12, {{8, kStockObjectFlag | NULL_PEN}}},
        {EMR_DELETEOBJECT, 12, {{8, 3}}},
        {EMR_POLYLINE16, 36, {{24, 2}, {32, 0x00010001}}},
        {EMR_CREATEBRUSHINDIRECT, 24, {{8, 1}, {16, 0x0000FF}}},
        {EMR_SELECTOBJECT, 12, {{8, 1}}},
        {EMR_SETBKCOLOR, 12, {{8, 0x0000FF}}},
        {EMR_SETBKMODE, 12, {{8, OPAQUE}}},
        {EMR_BITBLT, 100, {{8, 10}, {12, 10}, {16, 29}, {20, 19}, {24, 10}, {28, 10}, {32, 20}, {36, 10},
                           {40, PATCOPY}, {52, F1}, {64, F1}, {88, 0}, {96, 0}}},
        // EXTLOGFONTW in its full form: height -12 at 72 pixels per inch, bold, italic, face.
        {EMR_EXTCREATEFONTINDIRECTW, 332, {{8, 2}, {12, static_cast<std::uint32_t>(-12)}, {16, 0}, {28, 700},
                                           {32, 0x01000001}, {40, 'L' | 'i' << 16}}},
        {EMR_SELECTOBJECT, 12, {{8, 2}}},
        {EMR_SETTEXTCOLOR, 12, {{8, 0x123456}}},
        // Graphics mode, reference point, count, string offset, options, no spacing array.
        {EMR_EXTTEXTOUTW, 84, {{24, GM_COMPATIBLE}, {36, 7}, {40, 8}, {44, 3}, {48, 76}, {52, 0},
                               {72, 0}, {76, 'H' | 'i' << 16}, {80, '!'}}},
        {EMR_SAVEDC, 8, {}},
        {EMR_SETMAPMODE, 12, {{8, MM_ANISOTROPIC}}},
        {EMR_SETWINDOWEXTEX, 16, {{8, 100}, {12, 200}}},
        {EMR_SETVIEWPORTORGEX, 16, {{8, static_cast<std::uint32_t>(-3)}, {12, 4}}},
        {EMR_SETTEXTALIGN, 12, {{8, TA_BASELINE}}},
        {EMR_SETPOLYFILLMODE, 12, {{8, WINDING}}},
        {EMR_SETWORLDTRANSFORM, 32, {{8, F2}, {12, 0}, {20, F2}, {24, 0x41200000}, {28, 0x41A00000}}},
        {EMR_RESTOREDC, 12, {{8, static_cast<std::uint32_t>(-1)}}},
        {EMR_EOF, 20, {{8, 0}, {16, 20}}},
    };
    const auto Got = Records(Data);
    ASSERT_EQ(Got.size(), Table.size());
    for (std::size_t I = 0; I < Table.size(); ++I) {
        SCOPED_TRACE("record " + std::to_string(I));
        EXPECT_EQ(Got[I].Type(), Table[I].Type);
        EXPECT_EQ(Got[I].Size(), Table[I].Size);
        EXPECT_EQ(Got[I].Size() % 4, 0u);
        for (const Field& F : Table[I].Fields)
            EXPECT_EQ(Got[I].U32(F.Offset), F.Value) << "at offset " << F.Offset;
    }
    // The header counts what follows it; the object table covers every index used.
    EXPECT_EQ(At32(Data, 52), Table.size());
    EXPECT_EQ(At32(Data, 56) & 0xFFFF, 4u);
}

TEST(MetafileCanvas, HeaderBoundsFrameAndSizes)
{
    // Nothing drawn: empty bounds and frame, just header and end record.
    const auto Empty = Record([](TCanvas&) {});
    TEmfHeader H = ValidateEmf(Empty.data(), Empty.size());
    EXPECT_EQ(H.Records, 2u);
    EXPECT_EQ(H.Bytes, Empty.size());
    EXPECT_EQ(H.Bounds, (TRect{0, 0, -1, -1}));
    EXPECT_EQ(H.Handles, 1);
    EXPECT_EQ(H.DeviceCx, 2000);
    EXPECT_EQ(H.MillimetersCx, 706);

    // Without a metafile size the frame follows the drawing: pixels at 72 per inch in 0.01 mm.
    const auto Drawn = Record([](TCanvas& C) {
        C.Rectangle(10, 20, 110, 70);
        C.Pen().SetWidth(4);
        C.MoveTo(200, 100);
        C.LineTo(300, 100);
    });
    H = ValidateEmf(Drawn.data(), Drawn.size());
    EXPECT_EQ(H.Bounds, (TRect{10, 20, 302, 102}));
    EXPECT_EQ(H.Frame, (TRect{353, 706, 10689, 3634}));
    EXPECT_EQ(H.Records, Records(Drawn).size());
    EXPECT_EQ(H.Bytes, Drawn.size());

    // With a size the frame is the metafile's, and the size reads back.
    TMetafile M;
    M.SetWidth(595);
    M.SetHeight(842);
    { TMetafileCanvas C(M); C.Rectangle(0, 0, 10, 10); }
    H = ValidateEmf(M.Data().data(), M.Data().size());
    EXPECT_EQ(H.Frame, (TRect{0, 0, M.MMWidth(), M.MMHeight()}));
    EXPECT_EQ(M.MMWidth(), 20990);
    EXPECT_EQ(M.Width(), 595);
    EXPECT_EQ(M.Height(), 842);

    // A world transform moves the bounds with the drawing.
    const auto Moved = Record([](TCanvas& C) {
        C.SetWorldTransform({2, 0, 0, 2, 100, 0});
        C.Rectangle(0, 0, 11, 11);
    });
    H = ValidateEmf(Moved.data(), Moved.size());
    EXPECT_EQ(H.Bounds, (TRect{100, 0, 120, 20}));

    // Drawing past the range of device coordinates clamps the bounds and the frame.
    const auto Huge = Record([](TCanvas& C) {
        C.SetWorldTransform({1e9f, 0, 0, 1e9f, 0, 0});
        C.Rectangle(-5, -5, 10, 10);
    });
    H = ValidateEmf(Huge.data(), Huge.size());
    EXPECT_EQ(H.Bounds, (TRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}));
    EXPECT_EQ(H.Frame, (TRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}));
}

TEST(MetafileCanvas, CloseStoresAgainWithTheCurrentSize)
{
    TMetafile M;
    TMetafileCanvas C(M);
    C.Rectangle(0, 0, 10, 10);
    M.SetWidth(100);
    M.SetHeight(50);
    C.Close();
    const std::size_t First = M.Data().size();
    EXPECT_EQ(M.Width(), 100);
    // The canvas keeps its records: later drawing and a new size both reach the metafile.
    C.Ellipse(0, 0, 5, 5);
    M.SetWidth(200);
    C.Close();
    EXPECT_EQ(M.Data().size(), First + 24);
    EXPECT_EQ(M.Width(), 200);
    EXPECT_EQ(M.Height(), 50);
}

TEST(Metafile, SaveAndLoadRoundTrip)
{
    TMetafile M;
    M.SetWidth(300);
    M.SetHeight(200);
    {
        TMetafileCanvas C(M);
        C.TextOut(1, 2, std::u16string(u"\u00e9t\u00e9"));
        C.Polygon({{0, 0}, {10, 0}, {5, 5}});
    }
    TMemoryStream S;
    M.SaveToStream(S);
    S.WriteString("trailing");  // bytes after nBytes are not part of the metafile
    S.SetPosition(0);
    TMetafile L;
    L.LoadFromStream(S);
    EXPECT_EQ(L.Data(), M.Data());
    EXPECT_EQ(L.Width(), 300);
    EXPECT_EQ(L.Height(), 200);
    EXPECT_TRUE(L.Enhanced());

    const auto File = vlxtest::TempFile("roundtrip.emf");
    M.SaveToFile(Utf8ToUtf16(File.string()));
    TMetafile F;
    F.LoadFromFile(Utf8ToUtf16(File.string()));
    EXPECT_EQ(F.Data(), M.Data());
    // The text went in as UTF-16 code units.
    const auto All = Records(F.Data());
    const auto Text = *std::find_if(All.begin(), All.end(), [](auto& R) { return R.Type() == EMR_EXTTEXTOUTW; });
    EXPECT_EQ(Text.U16(76), 0xE9);
    EXPECT_EQ(Text.U16(80), 0xE9);

    TMetafile Nothing;
    TMemoryStream Out;
    EXPECT_EQ(ErrorOf([&] { Nothing.SaveToStream(Out); }), "The metafile is empty.");
}

TEST(Metafile, DamagedInputRaisesAndLeavesTheMetafileAsItWas)
{
    const auto Good = Record([](TCanvas& C) { C.Rectangle(0, 0, 10, 10); });
    const std::size_t Last = Good.size() - 20;  // the end record
    struct Case {
        const char* Name;
        std::function<void(std::vector<std::uint8_t>&)> Damage;
        const char* Message;
    };
    const std::vector<Case> Cases = {
        {"empty", [](auto& D) { D.clear(); }, "too short for a header"},
        {"cut header", [](auto& D) { D.resize(60); }, "too short for a header"},
        {"not a header", [](auto& D) { Put32(D, 0, EMR_EOF); }, "first record is not a header"},
        {"signature", [](auto& D) { Put32(D, 40, 0x464D4521); }, "is not \" EMF\""},
        {"header size odd", [](auto& D) { Put32(D, 4, 110); }, "header size 110"},
        {"header size past end", [](auto& D) { Put32(D, 4, 100000); }, "header size 100000"},
        {"nBytes past end", [](auto& D) { Put32(D, 48, static_cast<std::uint32_t>(D.size() + 4)); }, "nBytes"},
        {"truncated", [](auto& D) { D.resize(D.size() - 20); }, "nBytes"},
        {"no device", [](auto& D) { Put32(D, 80, 0); }, "reference device"},
        {"description outside", [](auto& D) { Put32(D, 60, 1000); Put32(D, 64, 100); }, "does not fit"},
        {"record size 4", [&](auto& D) { Put32(D, 112, 4); }, "at byte 108 (type 38): size 4"},
        {"record size odd", [&](auto& D) { Put32(D, 112, 26); }, "size 26 is not a multiple of 4"},
        {"record past end", [&](auto& D) { Put32(D, 112, 0x7FFFFFF0); }, "runs past the end"},
        {"no end record", [&](auto& D) { Put32(D, Last, EMR_SAVEDC); }, "ends before the end record"},
        {"few bytes left", [&](auto& D) { Put32(D, Last, EMR_SAVEDC); Put32(D, Last + 4, 16); },
         "only 4 bytes left"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::vector<std::uint8_t> D = Good;
        C.Damage(D);
        TMetafile M;
        M.SetWidth(10);
        TMemoryStream S;
        S.Write(D.data(), D.size());
        S.SetPosition(0);
        const std::string Msg = ErrorOf([&] { M.LoadFromStream(S); });
        EXPECT_EQ(Msg.rfind("Damaged metafile: ", 0), 0u) << Msg;
        EXPECT_NE(Msg.find(C.Message), std::string::npos) << Msg;
        EXPECT_TRUE(M.Empty());
        EXPECT_EQ(M.Width(), 10);
    }
}

TEST(EmfRecord, FieldAccessIsBoundsChecked)
{
    // A SETMAPMODE record without its mode, a font record without its LOGFONTW.
    const std::vector<std::uint8_t> Short = {17, 0, 0, 0, 8, 0, 0, 0};
    const TEmfRecord R(Short.data(), EMR_SETMAPMODE, 8, 200, 3);
    EXPECT_TRUE(R.Has(8, 0));
    EXPECT_FALSE(R.Has(8, 1));
    EXPECT_FALSE(R.Has(SIZE_MAX, 2));
    EXPECT_EQ(R.U32(0), 17u);
    TDeviceContext DC;
    EXPECT_EQ(ErrorOf([&] { DC.PlayRecord(R); }),
              "Damaged metafile: record 3 (type 17) at byte 200: its size 8 is too small for 4 bytes at offset 8.");
    std::vector<std::uint8_t> Font(12 + 40, 0);
    Put32(Font, 0, EMR_EXTCREATEFONTINDIRECTW);
    Put32(Font, 4, static_cast<std::uint32_t>(Font.size()));
    const TEmfRecord F(Font.data(), EMR_EXTCREATEFONTINDIRECTW, 52, 0, 1);
    EXPECT_NE(ErrorOf([&] { DC.PlayRecord(F); }).find("too small for 92 bytes"), std::string::npos);
    // Counts that overflow when multiplied by the element size.
    EXPECT_NE(ErrorOf([&] { F.Array(8, SIZE_MAX / 2, 4); }).find("does not fit"), std::string::npos);
}

TEST(DeviceContext, MappingModes)
{
    struct Case {
        const char* Name;
        std::function<void(TDeviceContext&)> Setup;
        TPoint In, Out;
    };
    const std::vector<Case> Cases = {
        {"text with origins", [](auto& D) { D.SetViewportOrg({5, 7}); D.SetWindowOrg({1, 2}); }, {10, 10}, {14, 15}},
        {"text ignores extents", [](auto& D) { D.SetWindowExt({10, 10}); }, {3, 4}, {3, 4}},
        {"anisotropic", [](auto& D) {
             D.SetMapMode(MM_ANISOTROPIC);
             D.SetWindowExt({1000, 1000});
             D.SetViewportExt({-500, 250});
             D.SetViewportOrg({600, 0});
         }, {1000, 1000}, {100, 250}},
        {"lometric flips y", [](auto& D) { D.SetMapMode(MM_LOMETRIC); }, {254, 254}, {72, -72}},
        {"twips", [](auto& D) { D.SetMapMode(MM_TWIPS); }, {1440, -720}, {72, 36}},
        {"isotropic keeps the aspect", [](auto& D) {
             D.SetMapMode(MM_ISOTROPIC);
             D.SetWindowExt({100, 100});
             D.SetViewportExt({400, 200});
         }, {100, 100}, {200, 200}},
        {"world transform first", [](auto& D) {
             D.SetGraphicsMode(GM_ADVANCED);
             D.SetWorldTransform({2, 0, 0, 3, 1, 1});
             D.SetViewportOrg({10, 0});
         }, {1, 1}, {13, 4}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TDeviceContext DC;
        C.Setup(DC);
        EXPECT_EQ(DC.LPtoDP(C.In), C.Out);
    }
    TDeviceContext DC;
    EXPECT_FALSE(DC.SetWorldTransform({2, 0, 0, 2, 0, 0}));  // compatible mode refuses
    EXPECT_EQ(DC.SetMapMode(9), 0);
    DC.SetMapMode(MM_ANISOTROPIC);
    EXPECT_FALSE(DC.SetWindowExt({0, 5}));
    EXPECT_EQ(DC.State().WindowExt, (TPoint{1, 1}));
}

TEST(DeviceContext, SaveRestoreAndTransforms)
{
    TDeviceContext DC;
    DC.SetGraphicsMode(GM_ADVANCED);
    DC.SetTextColor(1);
    EXPECT_EQ(DC.SaveDC(), 1);
    DC.SetTextColor(2);
    DC.SetWorldTransform({2, 0, 0, 2, 0, 0});
    EXPECT_EQ(DC.SaveDC(), 2);
    DC.SetTextColor(3);
    EXPECT_EQ(DC.SaveDC(), 3);
    EXPECT_FALSE(DC.RestoreDC(0));
    EXPECT_FALSE(DC.RestoreDC(4));
    EXPECT_FALSE(DC.RestoreDC(-4));
    EXPECT_TRUE(DC.RestoreDC(-1));
    EXPECT_EQ(DC.State().TextColor, 3);
    EXPECT_TRUE(DC.RestoreDC(1));  // the state before the first save
    EXPECT_EQ(DC.SaveLevel(), 0);
    EXPECT_EQ(DC.State().TextColor, 1);
    EXPECT_EQ(DC.State().WorldTransform, TXForm());

    // Left multiply puts the record's transform first: translating 10 under a scale of 2 gives 20.
    DC.SetWorldTransform({2, 0, 0, 2, 0, 0});
    DC.ModifyWorldTransform({1, 0, 0, 1, 10, 0}, MWT_LEFTMULTIPLY);
    EXPECT_EQ(DC.State().WorldTransform.eDx, 20);
    DC.ModifyWorldTransform({1, 0, 0, 1, 10, 0}, MWT_RIGHTMULTIPLY);
    EXPECT_EQ(DC.State().WorldTransform.eDx, 30);
    DC.ModifyWorldTransform({}, MWT_IDENTITY);
    EXPECT_EQ(DC.State().WorldTransform, TXForm());

    // The save stack is bounded, as GDI's is.
    for (int I = 0; I < kMaxSaveDepth; ++I)
        DC.SaveDC();
    EXPECT_EQ(DC.SaveDC(), 0);
    EXPECT_EQ(DC.SaveLevel(), kMaxSaveDepth);
}

TEST(DeviceContext, ObjectTableFromRecords)
{
    // Played from a recording: creations, selections, deletions and a restored selection.
    const auto Data = Record([](TCanvas& C) {
        C.Pen().SetColor(0x112233);
        C.Pen().SetWidth(5);
        C.LineTo(1, 1);
        C.SaveDC();
        C.Pen().SetColor(0x445566);
        C.LineTo(2, 2);
        C.RestoreDC(-1);
        C.Font().SetName("DejaVu Sans");
        C.TextOut(0, 0, std::string("x"));
    });
    TDeviceContext DC;
    const TEmfHeader H = ValidateEmf(Data.data(), Data.size());
    DC.SetHandleCount(H.Handles);
    for (const TEmfRecord& R : Records(Data))
        DC.PlayRecord(R);
    // Pen 1 was deleted while selected in the saved state, and its slot taken by the font; the
    // restored state still holds the pen.
    EXPECT_EQ(DC.State().PenIndex, 1u);
    EXPECT_EQ(DC.State().Pen.Pen, (TLogPen{PS_SOLID, 5, 0x112233, {}}));
    ASSERT_NE(DC.Object(1), nullptr);
    EXPECT_EQ(DC.Object(1)->Kind, OBJ_FONT);
    EXPECT_EQ(DC.State().FontIndex, 1u);
    ASSERT_NE(DC.Object(2), nullptr);
    EXPECT_EQ(DC.Object(2)->Pen.Color, 0x445566);
    EXPECT_EQ(DC.State().Font.Font.Face(), u"DejaVu Sans");
    EXPECT_EQ(DC.State().CurrentPosition, (TPoint{1, 1}));  // saved and restored with the state

    // Indexes outside the table, slot 0 and stock indexes are refused.
    EXPECT_FALSE(DC.CreateObject(0, StockObject(BLACK_PEN)));
    EXPECT_FALSE(DC.CreateObject(H.Handles, StockObject(BLACK_PEN)));
    EXPECT_FALSE(DC.DeleteObject(kStockObjectFlag | BLACK_PEN));
    EXPECT_FALSE(DC.SelectObject(500));
    EXPECT_FALSE(DC.SelectObject(kStockObjectFlag | 9));
    EXPECT_TRUE(DC.SelectObject(kStockObjectFlag | NULL_BRUSH));
    EXPECT_EQ(DC.State().Brush.Brush.Style, BS_NULL);
    DC.SetHandleCount(0x7FFFFFFF);
    EXPECT_EQ(DC.HandleCount(), kMaxEmfHandles);
}

// Drawing one metafile into another fits its frame into the rectangle and keeps the two
// recordings' objects apart.
// The fit applies to the source's device space: a source in a fixed map mode, with window and
// viewport origins, lands where its own device pixels say, fitted.
TEST(MetafileCanvas, StretchDrawFitsAfterTheSourcesMapping)
{
    TMetafile Src;
    Src.SetWidth(100);
    Src.SetHeight(50);
    TDeviceContext SrcDC;
    {
        TMetafileCanvas C(Src);
        C.SetMapMode(MM_LOMETRIC);
        C.SetWindowOrg(10, -20);
        C.SetViewportOrg(5, 50);
        C.Rectangle(100, -100, 300, -200);
        SrcDC = C.DC();
    }
    TMetafile Dst;
    {
        TMetafileCanvas C(Dst);
        C.StretchDraw({200, 100, 400, 200}, Src);
    }
    TDeviceContext DC;
    DC.SetHandleCount(ValidateEmf(Dst.Data().data(), Dst.Data().size()).Handles);
    bool SawRect = false;
    for (const TEmfRecord& R : Records(Dst.Data())) {
        DC.PlayRecord(R);
        if (R.Type() == EMR_RECTANGLE) {
            SawRect = true;
            // Scale 2 from the source's device pixels, to (200, 100).
            for (const TPoint P : {TPoint{100, -100}, TPoint{300, -200}}) {
                const TPoint Device = SrcDC.LPtoDP(P);
                const TPoint Got = DC.LPtoDP(P);
                EXPECT_NEAR(Got.X, 200 + 2 * Device.X, 1);
                EXPECT_NEAR(Got.Y, 100 + 2 * Device.Y, 1);
            }
        }
    }
    EXPECT_TRUE(SawRect);
}

// Region rectangles are the source's device pixels: fitted with them.
TEST(MetafileCanvas, StretchDrawFitsRegionRectangles)
{
    TMetafile Src;
    Src.SetData(vlxtest::EmfFile({vlxtest::EmfRecord(EMR_EXTSELECTCLIPRGN, {48, 5, 32, 1, 1, 16, 10, 10, 20, 20, 10, 10, 20, 20})}));
    TMetafile Dst;
    {
        TMetafileCanvas C(Dst);
        C.StretchDraw({0, 0, 2 * Src.Width(), 2 * Src.Height()}, Src);
    }
    bool Saw = false;
    for (const TEmfRecord& R : Records(Dst.Data()))
        if (R.Type() == EMR_EXTSELECTCLIPRGN) {
            Saw = true;
            EXPECT_EQ((TRect{R.I32(48), R.I32(52), R.I32(56), R.I32(60)}), (TRect{20, 20, 40, 40}));
        }
    EXPECT_TRUE(Saw);
}

TEST(MetafileCanvas, StretchDrawCopiesRecordsUnderTheFit)
{
    TMetafile Src;
    Src.SetWidth(100);
    Src.SetHeight(50);
    {
        TMetafileCanvas C(Src);
        C.Pen().SetColor(0x0000FF);
        C.SaveDC();
        C.SetWorldTransform({1, 0, 0, 1, 5, 0});
        C.Rectangle(10, 10, 20, 20);
        C.RestoreDC(1);
        C.LineTo(100, 50);
    }
    TMetafile Dst;
    TDeviceContext DC;
    {
        TMetafileCanvas C(Dst);
        C.Brush().SetColor(0x00FF00);
        C.Rectangle(0, 0, 1, 1);  // objects 1 and 2 are this recording's
        C.SaveDC();
        C.StretchDraw({200, 100, 400, 200}, Src);
        C.Rectangle(0, 0, 1, 1);
        EXPECT_EQ(C.DC().SaveLevel(), 1);
        EXPECT_EQ(C.DC().State().BrushIndex, 2u);
    }
    const auto Got = Records(Dst.Data());
    DC.SetHandleCount(ValidateEmf(Dst.Data().data(), Dst.Data().size()).Handles);
    bool SawRect = false;
    std::vector<std::uint32_t> Types;
    for (const TEmfRecord& R : Got) {
        Types.push_back(R.Type());
        DC.PlayRecord(R);
        if (R.Type() == EMR_CREATEPEN && R.U32(24) == 0x0000FF) {
            EXPECT_EQ(R.U32(8), 3u);  // moved past the slots in use
        }
        if (R.Type() == EMR_RECTANGLE && R.I32(8) == 10) {
            SawRect = true;
            // Scale 2 and 2, origin at (200, 100), the source's own translation inside the fit.
            EXPECT_EQ(DC.LPtoDP(TPoint{10, 10}), (TPoint{230, 120}));
        }
        if (R.Type() == EMR_LINETO && R.I32(8) == 100) {
            EXPECT_EQ(DC.LPtoDP(TPoint{100, 50}), (TPoint{400, 200}));
        }
    }
    EXPECT_TRUE(SawRect);
    // Wrapped in a save and an absolute restore; the source's restore moved above ours.
    const std::vector<std::uint32_t> Want = {
        EMR_HEADER, EMR_CREATEPEN, EMR_SELECTOBJECT, EMR_CREATEBRUSHINDIRECT, EMR_SELECTOBJECT, EMR_SETBKCOLOR,
        EMR_RECTANGLE, EMR_SAVEDC,
        // the copy: our save, its transform and the fit in the viewport, then the source's records
        EMR_SAVEDC, EMR_SETWORLDTRANSFORM, EMR_SETMAPMODE, EMR_SETWINDOWEXTEX, EMR_SETVIEWPORTEXTEX,
        EMR_SETWINDOWORGEX, EMR_SETVIEWPORTORGEX, EMR_SAVEDC, EMR_SETWORLDTRANSFORM, EMR_CREATEPEN, EMR_SELECTOBJECT,
        EMR_CREATEBRUSHINDIRECT, EMR_SELECTOBJECT, EMR_RECTANGLE, EMR_RESTOREDC, EMR_SELECTOBJECT, EMR_LINETO,
        EMR_RESTOREDC, EMR_DELETEOBJECT, EMR_DELETEOBJECT,
        // our own objects are selected again by the restore
        EMR_RECTANGLE, EMR_EOF};
    EXPECT_EQ(Types, Want);
    EXPECT_EQ(Got[19].U32(8), 4u);  // the source's brush, moved too
    EXPECT_EQ(Got[22].I32(8), 3);   // the source's RestoreDC(1), above our two levels
    EXPECT_EQ(Got[23].U32(8), 3u);  // the source's pen selected again
    EXPECT_EQ(Got[25].I32(8), 2);   // back to the state before the copy
    EXPECT_EQ(Got[26].U32(8), 3u);  // the copied objects are deleted
    EXPECT_EQ(Got[27].U32(8), 4u);
    const TEmfHeader H = ValidateEmf(Dst.Data().data(), Dst.Data().size());
    EXPECT_EQ(H.Bounds.Right, 400);
    EXPECT_EQ(H.Bounds.Bottom, 200);

    // Damaged source data leaves the recording untouched.
    TMetafile Bad;
    {
        TMetafileCanvas C(Bad);
        C.SetMapMode(MM_TEXT);
    }
    std::vector<std::uint8_t> D = Bad.Data();
    // Shrink the SETMAPMODE record to 8 bytes and move the end record up.
    Put32(D, 108 + 4, 8);
    std::memmove(D.data() + 116, D.data() + 120, 20);
    D.resize(D.size() - 4);
    Put32(D, 48, static_cast<std::uint32_t>(D.size()));
    TMetafile Holder;
    TMemoryStream S;
    S.Write(D.data(), D.size());
    S.SetPosition(0);
    Holder.LoadFromStream(S);  // the structure is sound, only the record's field is missing
    TMetafile Out;
    TMetafileCanvas C(Out);
    EXPECT_NE(ErrorOf([&] { C.StretchDraw({0, 0, 10, 10}, Holder); }).find("too small"), std::string::npos);
    EXPECT_EQ(C.RecordCount(), 0u);
}

TEST(ReferenceDevice, DefaultsAndReplacement)
{
    const TReferenceDevice Old = ScreenDevice();
    EXPECT_EQ(Old.DeviceCaps(LOGPIXELSX), 72);
    EXPECT_EQ(Old.DeviceCaps(LOGPIXELSY), 72);
    EXPECT_GE(Old.DeviceCaps(HORZRES), 842);  // an A3 page is not shrunk
    EXPECT_GE(Old.DeviceCaps(VERTRES), 1190);
    EXPECT_EQ(Old.DeviceCaps(HORZSIZE), 706);
    EXPECT_EQ(Old.DeviceCaps(12345), 0);
    SetScreenDevice({96, 96, 1024, 768});
    TMetafile M;
    M.SetWidth(96);
    EXPECT_EQ(M.MMWidth(), 2540);
    const auto Data = Record([](TCanvas& C) { EXPECT_EQ(C.Font().PixelsPerInch(), 96); });
    SetScreenDevice(Old);
    EXPECT_EQ(ValidateEmf(Data.data(), Data.size()).DeviceCx, 1024);
    EXPECT_EQ(MulDiv(5, 3, 2), 8);
    EXPECT_EQ(MulDiv(-5, 3, 2), -8);
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

TEST(PageCanvas, OneCanvasForThePageLife)
{
    TMemoryStream Out;
    TVellix Doc(nullptr);
    Doc.SetOutputStream(&Out);
    Doc.SetCompression(cmNone);
    EXPECT_EQ(Doc.Canvas(), nullptr);
    Doc.BeginDoc();
    TVLXPage* Page = Doc.CurrentPage();
    TCanvas* Canvas = Doc.Canvas();
    ASSERT_NE(Canvas, nullptr);
    EXPECT_EQ(Canvas, Page->Canvas());
    EXPECT_EQ(Canvas->Font().Name(), "Arial");
    EXPECT_EQ(Canvas->Font().PixelsPerInch(), 72);
    EXPECT_EQ(Page->PageMeta->Width(), 595);
    EXPECT_EQ(Page->PageMeta->Height(), 842);
    Canvas->Rectangle(10, 10, 100, 100);
    const std::uint32_t Drawn = Canvas->RecordCount();

    // Size changes keep the canvas and what it drew; only the recording's size follows.
    Page->SetWidth(612);
    Page->SetPageSize(psA3);
    EXPECT_EQ(Doc.Canvas(), Canvas);
    EXPECT_EQ(Canvas->RecordCount(), Drawn);
    EXPECT_EQ(Page->PageMeta->Width(), 842);
    EXPECT_EQ(Page->PageMeta->Height(), 1190);
    Page->SetOrientation(vpoLandscape);
    EXPECT_EQ(Page->PageMeta->Width(), 1190);
    EXPECT_EQ(Page->PageMeta->Height(), 842);
    Canvas->Ellipse(0, 0, 50, 50);

    Doc.AddPage();
    EXPECT_NE(Doc.Canvas(), nullptr);
    EXPECT_EQ(Doc.Canvas(), Doc.CurrentPage()->Canvas());
    Doc.EndDoc();
    EXPECT_EQ(Doc.Canvas(), nullptr);
    // The replay is bracketed by q and Q on every page: the page not drawn on has the bracket
    // alone, the other has the replayed shapes in it, after its own lines in a q and Q of
    // their own.
    const std::string Pdf = Out.DataString();
    auto CountOf = [&](const std::string& Text) {
        std::size_t Count = 0;
        for (std::size_t P = Pdf.find(Text); P != std::string::npos; P = Pdf.find(Text, P + 1))
            ++Count;
        return Count;
    };
    EXPECT_EQ(CountOf("q\r\nQ\r\n"), 1u);
    EXPECT_EQ(CountOf("\r\nq\r\n"), 3u);
    EXPECT_EQ(CountOf("\r\nQ\r\n"), 3u);
    EXPECT_NE(Pdf.find(" re\r\n"), std::string::npos);
    vlxtest::ExpectQpdfCleanBytes(Pdf, "canvas.pdf");
}

// Inputs the fuzz target once tripped over are replayed here.
TEST(Metafile, FuzzCorpusReplays)
{
    const std::filesystem::path Dir = std::filesystem::path(VLX_SOURCE_DIR) / "fuzz" / "corpus" / "emf";
    if (!std::filesystem::exists(Dir))
        GTEST_SKIP() << "no corpus";
    for (const auto& E : std::filesystem::directory_iterator(Dir)) {
        const std::string Bytes = vlxtest::ReadFile(E.path());
        TMetafile M;
        TMemoryStream S;
        S.WriteString(Bytes);
        S.SetPosition(0);
        try {
            M.LoadFromStream(S);
            TMetafile Out;
            TMetafileCanvas C(Out);
            C.StretchDraw({0, 0, 100, 100}, M);
        } catch (const EMetafileError&) {
        }
    }
}

TEST(MetafileCanvas, TextExtentFollowsTheCurrentFont)
{
    TMetafile Mf;
    TMetafileCanvas C(Mf);
    C.Font().SetName("Arial");
    C.Font().SetHeight(-100);
    // Liberation Sans: digits 0.556 em, ascent + descent 0.905 + 0.212 em.
    EXPECT_EQ(C.TextWidth(std::string("0")), 56);
    EXPECT_EQ(C.TextWidth(std::string("0000")), 4 * 56);
    EXPECT_EQ(C.TextWidth(std::string("")), 0);
    EXPECT_NEAR(C.TextHeight(std::u16string(u"0")), 112, 1);
    // A change of font is measured anew.
    C.Font().SetHeight(-200);
    EXPECT_EQ(C.TextWidth(std::string("0")), 111);
    C.Font().SetName("Courier New");
    EXPECT_EQ(C.TextWidth(std::u16string(u"iW")), 2 * 120);
    // Measuring draws nothing.
    EXPECT_EQ(C.RecordCount(), 0u);
}
