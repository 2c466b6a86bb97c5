#include "VLXDoc.h"

#include <gtest/gtest.h>

#include <functional>
#include <charconv>

#include "StartedDoc.h"
#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;

namespace {

std::string Keys(const TVLXDictionaryObject& D)
{
    std::string R;
    for (const auto& I : D.Items)
        R += (R.empty() ? "" : " ") + I.Key;
    return R;
}

std::string NumbersOf(const TVLXDictionaryObject& D, const char* Key)
{
    auto* A = dynamic_cast<TVLXArrayObject*>(D.GetValue(Key));
    if (!A)
        return "(none)";
    std::string R;
    for (const auto& I : A->Items) {
        auto* N = dynamic_cast<TVLXNumericObject*>(I.get());
        R += (R.empty() ? "" : " ") + (N ? _CutFloat(N->Value) : "?");
    }
    return R;
}

std::string NameOf(const TVLXDictionaryObject& D, const char* Key)
{
    auto* N = dynamic_cast<TVLXNameObject*>(D.GetValue(Key));
    return N ? N->Value : "";
}

std::string StringOf(const TVLXDictionaryObject& D, const char* Key)
{
    auto* S = dynamic_cast<TVLXStringObject*>(D.GetValue(Key));
    return S ? S->Value : "(none)";
}

template <class T = TVLXDictionaryObject>
T& Target(TVellix& Doc, const TVLXDictionaryObject& D, const char* Key)
{
    auto* L = dynamic_cast<TVLXLink*>(D.GetValue(Key));
    EXPECT_NE(L, nullptr) << Key;
    auto* O = L ? dynamic_cast<T*>(Doc.GetObjectByLink(L)) : nullptr;
    if (!O)
        throw std::runtime_error(std::string("no object under ") + Key);
    return *O;
}

// The last annotation of the page's /Annots.
TVLXDictionaryObject& LastAnnot(TVellix& Doc)
{
    auto* A = dynamic_cast<TVLXArrayObject*>(Doc.Resolve(Doc.CurrentPage()->PageObj->GetValue("Annots")));
    if (!A || A->Count() == 0)
        throw std::runtime_error("no /Annots");
    return *static_cast<TVLXDictionaryObject*>(Doc.Resolve(A->GetIndexedItem(A->Count() - 1)));
}

// A number attribute of an XML tag, read whatever the C locale says.
double Attr(const std::string& Tag, const std::string& Name)
{
    const auto At = Tag.find(" " + Name + "=\"");
    double V = -1;
    if (At != std::string::npos) {
        const char* First = Tag.data() + At + Name.size() + 3;
        std::from_chars(First, Tag.data() + Tag.size(), V);
    }
    return V;
}

constexpr TColor clRed = 0x0000FF;
const TRect kBox {10, 20, 110, 70};

}  // namespace

TEST(Annotations, KeyOrderRectAndColourByKind)
{
    const std::string Data = TempFile("note.bin").string();
    WriteFile(Data, "abc");
    struct Case {
        const char* Name;
        std::function<void(TVLXPage&)> Call;
        const char* Subtype;
        const char* Keys;
        const char* Rect;
        const char* Color;
    };
    const Case Cases[] = {
        {"text", [](TVLXPage& P) { P.AddTextAnnotation("Hi", kBox, true, taNote, clRed); }, "Text",
         "Type Subtype Name Rect Contents Open P C", "10 772 110 822", "1 0 0"},
        {"free text", [](TVLXPage& P) { P.AddFreeTextAnnotation("Hi", kBox, ftCenter, 0x336699); }, "FreeText",
         "Type Subtype Rect Contents Q DA P C", "10 772 110 822", "0.6 0.4 0.2"},
        {"line", [](TVLXPage& P) { P.AddLineAnnotation("Hi", {10, 20}, {110, 70}, 0x00FF00); }, "Line",
         "Type Subtype Contents L Rect P C", "10 822 110 772", "0 1 0"},
        {"square", [](TVLXPage& P) { P.AddCircleSquareAnnotation("Hi", kBox, csSquare, clRed); }, "Square",
         "Type Subtype Contents Rect P C", "10 822 110 772", "1 0 0"},
        {"circle", [](TVLXPage& P) { P.AddCircleSquareAnnotation("Hi", kBox, csCircle, -16777201); }, "Circle",
         "Type Subtype Contents Rect P C", "10 822 110 772", "0 0 0"},
        {"stamp", [](TVLXPage& P) { P.AddStampAnnotation("Hi", kBox, satTopSecret, 0); }, "Stamp",
         "Type Subtype Contents Name Rect P C", "10 822 110 772", "0 0 0"},
        {"file", [&](TVLXPage& P) { P.AddFileAttachmentAnnotation("Hi", Data, kBox, clRed); }, "FileAttachment",
         "Type Subtype Contents Rect P FS C", "10 822 110 772", "1 0 0"},
        {"sound", [&](TVLXPage& P) { P.AddSoundAnnotation("Hi", Data, kBox, clRed); }, "Sound",
         "Type Subtype Contents Rect P Sound C", "10 822 110 772", "1 0 0"},
        {"movie", [](TVLXPage& P) { P.AddMovieAnnotation("Hi", "clip.mpg", kBox, clRed); }, "Movie",
         "Type Subtype Rect A FS Movie C", "10 822 110 772", "1 0 0"},
    };
    for (const auto& C : Cases) {
        StartedDoc S;
        const int Next = S.Doc.FMaxObjNum + 1;
        C.Call(S.Page());
        TVLXDictionaryObject& A = LastAnnot(S.Doc);
        EXPECT_EQ(A.ID.ObjectNumber, Next) << C.Name;
        EXPECT_EQ(Keys(A), C.Keys) << C.Name;
        EXPECT_EQ(NameOf(A, "Type"), "Annot") << C.Name;
        EXPECT_EQ(NameOf(A, "Subtype"), C.Subtype) << C.Name;
        EXPECT_EQ(NumbersOf(A, "Rect"), C.Rect) << C.Name;
        EXPECT_EQ(NumbersOf(A, "C"), C.Color) << C.Name;
        if (A.GetValue("P")) {
            EXPECT_EQ(&Target(S.Doc, A, "P"), S.Page().PageObj) << C.Name;
        }
        if (A.GetValue("Contents")) {
            EXPECT_EQ(StringOf(A, "Contents"), "Hi") << C.Name;
        }
    }
    StartedDoc S;
    S.Page().AddTextAnnotation("Hi", kBox, false, taHelp, 0);
    EXPECT_EQ(NameOf(LastAnnot(S.Doc), "Name"), "Help");
    EXPECT_FALSE(static_cast<TVLXBooleanObject*>(LastAnnot(S.Doc).GetValue("Open"))->Value);
    S.Page().AddStampAnnotation("Hi", kBox, satForPublicRelease, 0);
    EXPECT_EQ(NameOf(LastAnnot(S.Doc), "Name"), "ForPublicRelease");
    S.Page().AddFreeTextAnnotation("Hi", kBox, ftRightJust, 0);
    EXPECT_EQ(static_cast<TVLXNumericObject*>(LastAnnot(S.Doc).GetValue("Q"))->Value, 2);
    // At 144 units per inch the corners are projected at half the scale.
    StartedDoc H(144);
    H.Page().AddCircleSquareAnnotation("Hi", {20, 40, 220, 140}, csSquare, 0);
    EXPECT_EQ(NumbersOf(LastAnnot(H.Doc), "Rect"), "10 822 110 772");
}

TEST(Annotations, FileAttachmentIsExtractedByteForByte)
{
    VLX_REQUIRE_TOOL("pdfdetach");
    std::string Bytes;
    for (int I = 0; I < 256; ++I)
        Bytes += static_cast<char>(I);
    Bytes += "\r\n\rendstream\n" + Bytes;
    const auto Dir = TempFile("attach-src");
    std::filesystem::create_directories(Dir);
    const auto File = Dir / "data.bin";
    WriteFile(File, Bytes);

    StartedDoc S;
    const int Next = S.Doc.FMaxObjNum + 1;
    S.Page().AddFileAttachmentAnnotation("the data", File.string(), kBox, 0);
    TVLXDictionaryObject& A = LastAnnot(S.Doc);
    EXPECT_EQ(A.ID.ObjectNumber, Next);
    auto& Spec = Target(S.Doc, A, "FS");
    EXPECT_EQ(Keys(Spec), "Type F EF");
    EXPECT_EQ(NameOf(Spec, "Type"), "Filespec");
    EXPECT_EQ(StringOf(Spec, "F"), "data.bin");
    auto* EF = dynamic_cast<TVLXDictionaryObject*>(Spec.GetValue("EF"));
    ASSERT_NE(EF, nullptr);
    auto& Stream = Target<TVLXStreamObject>(S.Doc, *EF, "F");
    EXPECT_EQ(Stream.ID.ObjectNumber, Next + 1);
    EXPECT_EQ(Spec.ID.ObjectNumber, Next + 2);
    EXPECT_EQ(Stream.Stream->DataString(), Bytes);

    const auto Pdf = TempFile("attach.pdf");
    S.Doc.SetFileName(Utf8ToUtf16(Pdf.string()));
    S.Doc.EndDoc();
    ExpectQpdfClean(Pdf);
    const auto Out = TempFile("attach-out");
    std::filesystem::create_directories(Out);
    const auto R = RunTool({"pdfdetach", "-saveall", "-o", Out.string(), Pdf.string()});
    ASSERT_EQ(R.ExitCode, 0) << R.Out;
    EXPECT_EQ(ReadFile(Out / "data.bin"), Bytes);
}

TEST(Annotations, SoundAndMovieObjects)
{
    const auto File = TempFile("beep.raw");
    WriteFile(File, std::string("\x01\x02\x00\xFF", 4));
    StartedDoc S;
    S.Page().AddSoundAnnotation("beep", File.string(), kBox, 0);
    auto& Sound = Target<TVLXStreamObject>(S.Doc, LastAnnot(S.Doc), "Sound");
    EXPECT_EQ(Keys(*Sound.Dictionary), "Type R B C E");
    EXPECT_EQ(NameOf(*Sound.Dictionary, "Type"), "Sound");
    EXPECT_EQ(NameOf(*Sound.Dictionary, "E"), "Signed");
    EXPECT_EQ(static_cast<TVLXNumericObject*>(Sound.Dictionary->GetValue("R"))->Value, 22050);
    EXPECT_EQ(static_cast<TVLXNumericObject*>(Sound.Dictionary->GetValue("B"))->Value, 16);
    EXPECT_EQ(static_cast<TVLXNumericObject*>(Sound.Dictionary->GetValue("C"))->Value, 2);
    EXPECT_EQ(Sound.Stream->DataString(), std::string("\x01\x02\x00\xFF", 4));

    const int Next = S.Doc.FMaxObjNum + 1;
    S.Page().AddMovieAnnotation("", "C:\\clips\\intro.mpg", kBox, 0);
    TVLXDictionaryObject& M = LastAnnot(S.Doc);
    EXPECT_TRUE(static_cast<TVLXBooleanObject*>(M.GetValue("A"))->Value);
    auto& Spec = Target(S.Doc, M, "FS");
    EXPECT_EQ(Keys(Spec), "Type F");
    EXPECT_EQ(StringOf(Spec, "F"), "C:/clips/intro.mpg");
    auto& Movie = Target(S.Doc, M, "Movie");
    EXPECT_EQ(Keys(Movie), "F Poster Aspect");
    EXPECT_EQ(&Target(S.Doc, Movie, "F"), &Spec);
    EXPECT_EQ(NumbersOf(Movie, "Aspect"), "352 18");
    EXPECT_EQ(M.ID.ObjectNumber, Next);
    EXPECT_EQ(Spec.ID.ObjectNumber, Next + 1);
    EXPECT_EQ(Movie.ID.ObjectNumber, Next + 2);
    const auto Pdf = TempFile("sound.pdf");
    S.Doc.SetFileName(Utf8ToUtf16(Pdf.string()));
    S.Doc.EndDoc();
    ExpectQpdfClean(Pdf);
}

TEST(Annotations, UnreadableFileLeavesTheDocumentUnchanged)
{
    for (bool Sound : {false, true}) {
        StartedDoc S;
        const int Objects = S.Doc.FMaxObjNum;
        const auto Count = S.Doc.IndirectObjects.size();
        if (Sound)
            EXPECT_THROW(S.Page().AddSoundAnnotation("x", "/nonexistent/a.wav", kBox, 0), EFOpenError);
        else
            EXPECT_THROW(S.Page().AddFileAttachmentAnnotation("x", "/nonexistent/a.bin", kBox, 0), EFOpenError);
        EXPECT_EQ(S.Doc.FMaxObjNum, Objects);
        EXPECT_EQ(S.Doc.IndirectObjects.size(), Count);
        EXPECT_EQ(S.Page().PageObj->GetValue("Annots"), nullptr);
    }
}

TEST(Annotations, ExistingAnnotsAreKeptAndLinksJoinThem)
{
    StartedDoc S;
    // A page as loaded: /Annots is a reference to an array that already holds an annotation.
    auto* Earlier = S.Doc.CreateIndirectDictionary();
    Earlier->AddNameValue("Type", "Annot");
    Earlier->AddNameValue("Subtype", "Text");
    auto* Rect = Earlier->AddValue("Rect", std::make_unique<TVLXArrayObject>(nullptr));
    for (float V : {0.0f, 0.0f, 10.0f, 10.0f})
        Rect->AddNumericValue(V);
    auto* Arr = S.Doc.MakeIndirect(std::make_unique<TVLXArrayObject>(nullptr));
    Arr->AddObject(Earlier);
    S.Page().PageObj->AddValue("Annots", Arr);

    S.Page().AddTextAnnotation("a", kBox, false, taKey, 0);
    S.Page().SetFont("Arial", {}, 12);
    S.Page().PrintHyperlink(10, 100, "link", "https://example.org/");
    // Bound anew, the page finds its own array again. The referenced one, which other pages
    // may share, is left as it was.
    S.Doc.AddPage();
    S.Doc.SetCurrentPageNumber(0);
    S.Page().AddCircleSquareAnnotation("c", kBox, csCircle, 0);
    EXPECT_EQ(Arr->Count(), 1);
    auto* Own = dynamic_cast<TVLXArrayObject*>(S.Page().PageObj->GetValue("Annots"));
    ASSERT_NE(Own, nullptr);
    ASSERT_EQ(Own->Count(), 4);
    EXPECT_EQ(S.Doc.Resolve(Own->GetIndexedItem(0)), Earlier);
    EXPECT_EQ(NameOf(*static_cast<TVLXDictionaryObject*>(S.Doc.Resolve(Own->GetIndexedItem(2))), "Subtype"), "Link");
    const auto Pdf = TempFile("annots-kept.pdf");
    S.Doc.SetFileName(Utf8ToUtf16(Pdf.string()));
    S.Doc.EndDoc();
    ExpectQpdfClean(Pdf);
}

TEST(Hyperlink, ColourLinesActionAndRectOverTheText)
{
    VLX_REQUIRE_TOOL("pdftotext");
    StartedDoc S;
    TVLXPage& P = S.Page();
    P.SetFont("Arial", {}, 14);
    P.SetRGBFillColor(0x00FF00);
    P.SetRGBStrokeColor(0x808080);
    P.SetRGBHyperlinkColor(0x0000FF);
    const auto Before = P.PageContent->Items().size();
    const int Next = S.Doc.FMaxObjNum + 1;
    P.PrintHyperlink(100, 200, "Typography jumps", "https://example.org/a?b=(c)");
    const auto& L = P.PageContent->Items();
    ASSERT_GT(L.size(), Before + 4);
    EXPECT_EQ(L[Before], "1 0 0 RG");
    EXPECT_EQ(L[Before + 1], "1 0 0 rg");
    EXPECT_EQ(L[L.size() - 2], "0 1 0 rg");
    EXPECT_EQ(L[L.size() - 1], "0.5 0.5 0.5 RG");
    EXPECT_EQ(P.FFillColor, 0x00FF00);
    EXPECT_EQ(P.FStrokeColor, 0x808080);

    TVLXDictionaryObject& Link = LastAnnot(S.Doc);
    EXPECT_EQ(Keys(Link), "Type Subtype Border Rect A");
    EXPECT_EQ(NameOf(Link, "Subtype"), "Link");
    EXPECT_EQ(static_cast<TVLXArrayObject*>(Link.GetValue("Border"))->Count(), 0);
    auto& Action = Target(S.Doc, Link, "A");
    EXPECT_EQ(Keys(Action), "S URI");
    EXPECT_EQ(NameOf(Action, "S"), "URI");
    EXPECT_EQ(StringOf(Action, "URI"), "https://example.org/a?b=(c)");
    EXPECT_EQ(Action.ID.ObjectNumber, Next);
    EXPECT_EQ(Link.ID.ObjectNumber, Next + 1);
    auto* R = static_cast<TVLXArrayObject*>(Link.GetValue("Rect"));
    float V[4];
    for (int I = 0; I < 4; ++I)
        V[I] = static_cast<TVLXNumericObject*>(R->GetIndexedItem(I))->Value;
    EXPECT_FLOAT_EQ(V[0], 100);
    EXPECT_FLOAT_EQ(V[1], 642);  // the top of the text
    EXPECT_LT(V[3], V[1]);

    const auto Pdf = TempFile("link.pdf");
    S.Doc.SetFileName(Utf8ToUtf16(Pdf.string()));
    S.Doc.EndDoc();
    ExpectQpdfClean(Pdf);
    const auto Out = RunTool({"pdftotext", "-bbox", Pdf.string(), "-"});
    ASSERT_EQ(Out.ExitCode, 0) << Out.Out;
    int Words = 0;
    for (std::size_t At = Out.Out.find("<word "); At != std::string::npos; At = Out.Out.find("<word ", At + 1)) {
        ++Words;
        const std::string Tag = Out.Out.substr(At, Out.Out.find('>', At) - At);
        const double X0 = Attr(Tag, "xMin"), Y0 = Attr(Tag, "yMin"), X1 = Attr(Tag, "xMax"), Y1 = Attr(Tag, "yMax");
        const std::string Text = Out.Out.substr(At, Out.Out.find("</word>", At) - At);
        EXPECT_GE(X0, V[0] - 0.01) << Text;
        EXPECT_LE(X1, V[2] + 0.01) << Text;
        EXPECT_LE(842 - Y0, V[1] + 0.01) << Text;  // the top
        EXPECT_GE(842 - Y1, V[3] - 0.01) << Text;  // the bottom, descenders included
    }
    EXPECT_EQ(Words, 2);
}
