// Annotations of a page and links over text.
#include "VLXDoc.h"

#include <cstdlib>

namespace vlx {

namespace {

// AddTextAnnotation indexes this with the enum value that CheckEnum hands back, so the names stand
// in the order of TVLXTextAnnotationType and a new value needs its name at the same position.
const char* const TextIconNames[] = {"Comment", "Key", "Note", "Help", "NewParagraph", "Paragraph", "Insert"};
// Indexed by the stamp type in the same way; the chosen name travels in FTypeState and ends up as
// the /Name of the annotation.
const char* const StampNames[] = {"Approved",     "Experimental", "NotApproved", "AsIs",       "Expired",
                                  "NotForPublicRelease", "Confidential", "Final",       "Sold",       "Departmental",
                                  "ForComment",   "TopSecret",    "Draft",       "ForPublicRelease"};

// The bytes of the whole file; EFOpenError when it cannot be opened.
std::string ReadWholeFile(const std::string& FileName)
{
    // Writers are kept out while the file is open, so the size taken next still fits the bytes
    // that are read.
    TFileStream F(FileName, fmOpenRead | fmShareDenyWrite);
    const std::int64_t Size = F.Size();
    // A size of zero or below gives an empty string, and the read is then skipped.
    std::string Data(static_cast<std::size_t>(Size > 0 ? Size : 0), '\0');
    if (!Data.empty())
        F.ReadBuffer(Data.data(), Data.size());
    return Data;
}

// Both separators count, whichever comes last: "C:\docs\a.txt" gives "a.txt", a name with no
// separator comes back unchanged, and a path that ends in a separator gives an empty string.
std::string WithoutDirectory(const std::string& FileName)
{
    const auto Slash = FileName.find_last_of("/\\");
    return Slash == std::string::npos ? FileName : FileName.substr(Slash + 1);
}

// Builds the array with D as its parent and then hands ownership to D; the numbers keep the order
// of the list, which matters for rectangles and line ends.
void AddNumbers(TVLXDictionaryObject& D, const char* Key, std::initializer_list<float> Values)
{
    auto A = std::make_unique<TVLXArrayObject>(&D);
    for (float V : Values)
        A->AddNumericValue(V);
    D.AddValue(Key, std::move(A));
}

}  // namespace

// Writes the filled-in fields as a dictionary and enters it in the page's Annots. The page methods
// below fill the fields through MakeAnnotation and then call this once. The dictionary joins the
// page as the last step, so an exception on the way leaves no half-built entry in the array.
void TVLXAnnotation::AddAnnotationObject()
{
    if (!FPage || !FPage->FParent)
        throw Exception("AddAnnotationObject: the annotation belongs to no page.");
    // The switch below has no default case, so a value outside the enum would produce an
    // annotation without a Subtype; it is stopped here before an object is made.
    CheckEnum(FType, asMovie, "annotation type");
    TVLXPage& Page = *FPage;
    TVellix& Doc = *Page.FParent;
    // The file first: when it cannot be read or stored, nothing has been made yet.
    TVLXStreamData FileData;
    // These two types carry the bytes of the file inside the document. A movie also has a file
    // name, but it is written as a reference and the file is not opened.
    if (FType == asFileAttachment || FType == asSound) {
        FileData->WriteString(ReadWholeFile(FName));
        // Writing left the position at the end of the data; it goes back to the start before
        // FinishStream takes the stream.
        FileData->SetPosition(0);
        Doc.FinishStream(FileData);
    }

    TVLXDictionaryObject* D = Doc.CreateIndirectDictionary();
    D->AddNameValue("Type", "Annot");
    auto Color = std::make_unique<TVLXArrayObject>(D);
    // PDF wants colour parts in 0..1, so 255 becomes 1 and 51 becomes 0.2. FColor has a fourth
    // byte, which is not written.
    for (int I = 0; I < 3; ++I)
        Color->AddNumericValue(static_cast<float>(FColor[static_cast<std::size_t>(I)] / 255.0L));
    TVLXArrayObject& Annots = Page.AnnotsArray();

    // From the caller's coordinates to those of the page content. The projected values are shared
    // by the cases below, which differ in the order they write them.
    const float X1 = Page.XProjection(static_cast<float>(FLeftTop.X));
    const float Y1 = Page.YProjection(static_cast<float>(FLeftTop.Y));
    const float X2 = Page.XProjection(static_cast<float>(FRightBottom.X));
    const float Y2 = Page.YProjection(static_cast<float>(FRightBottom.Y));
    // These helpers write the entries that several types share. Each case calls the ones it needs,
    // and the order of the calls is the order in which the keys are added.
    auto Rect = [&] { AddNumbers(*D, "Rect", {X1, Y1, X2, Y2}); };
    auto Contents = [&] { D->AddStringValue("Contents", FContents); };
    auto PageRef = [&] { D->AddValue("P", Page.PageObj); };
    switch (FType) {
    case asTextNotes:
        D->AddNameValue("Subtype", "Text");
        D->AddNameValue("Name", FName);
        // The two Y values change places against Rect(). With Y1 = 780 and Y2 = 730 this gives a
        // rectangle from 730 up to 780, lower corner first. PDF accepts any two opposite corners,
        // so both forms describe the same area.
        AddNumbers(*D, "Rect", {X1, Y2, X2, Y1});
        Contents();
        D->AddBooleanValue("Open", FOpen);
        PageRef();
        break;
    case asFreeText:
        D->AddNameValue("Subtype", "FreeText");
        AddNumbers(*D, "Rect", {X1, Y2, X2, Y1});
        Contents();
        // The enum value itself is the operand: PDF reads 0 as left, 1 as centred and 2 as right.
        D->AddNumericValue("Q", static_cast<float>(FQuadding));
        // Readers need the default appearance of a free-text annotation to draw its text.
        D->AddStringValue("DA", "0 g /Helv 10 Tf");
        PageRef();
        break;
    case asLine:
        D->AddNameValue("Subtype", "Line");
        Contents();
        // L holds the start and then the end of the line, so here the order of the points has a
        // meaning. AddLineAnnotation keeps the two ends in the corner fields, and the rectangle is
        // made of the same points.
        AddNumbers(*D, "L", {X1, Y1, X2, Y2});
        Rect();
        PageRef();
        break;
    case asSquare:
    case asCircle:
        D->AddNameValue("Subtype", FType == asSquare ? "Square" : "Circle");
        Contents();
        Rect();
        PageRef();
        break;
    case asStamp:
        D->AddNameValue("Subtype", "Stamp");
        Contents();
        D->AddNameValue("Name", FTypeState);
        Rect();
        PageRef();
        break;
    case asFileAttachment: {
        D->AddNameValue("Subtype", "FileAttachment");
        Contents();
        Rect();
        PageRef();
        // PDF requires a stream to be an indirect object, so the file gets its own and the
        // dictionaries refer to it. FileData is moved from in the next line and must not be used
        // after that.
        auto* File = Doc.MakeIndirect(std::make_unique<TVLXStreamObject>(nullptr));
        File->Stream = std::move(FileData);
        TVLXDictionaryObject* Spec = Doc.CreateIndirectDictionary();
        Spec->AddNameValue("Type", "Filespec");
        // The name loses its directory, so a reader offers the plain file name and the document
        // does not reveal where the file was.
        Spec->AddStringValue("F", WithoutDirectory(FName));
        // Readers find the embedded file only in a dictionary under /EF.
        auto* EF = Spec->AddValue("EF", std::make_unique<TVLXDictionaryObject>(Spec));
        EF->AddValue("F", File);
        D->AddValue("FS", Spec);
        break;
    }
    case asSound: {
        D->AddNameValue("Subtype", "Sound");
        Contents();
        Rect();
        PageRef();
        auto* Sound = Doc.MakeIndirect(std::make_unique<TVLXStreamObject>(nullptr));
        Sound->Stream = std::move(FileData);
        TVLXDictionaryObject& SD = *Sound->Dictionary;
        SD.AddNameValue("Type", "Sound");
        SD.AddNumericValue("R", 22050);
        SD.AddNumericValue("B", 16);
        SD.AddNumericValue("C", 2);
        SD.AddNameValue("E", "Signed");
        D->AddValue("Sound", Sound);
        break;
    }
    case asMovie: {
        D->AddNameValue("Subtype", "Movie");
        Rect();
        D->AddBooleanValue("A", true);
        // One file specification serves both the annotation and its Movie dictionary, so a change
        // to it shows in both.
        TVLXDictionaryObject* Spec = Doc.CreateIndirectDictionary();
        Spec->AddNameValue("Type", "Filespec");
        std::string Name = FName;
        // PDF file specifications separate directories with a slash: "clips\a.avi" is written as
        // "clips/a.avi".
        for (char& C : Name)
            if (C == '\\')
                C = '/';
        Spec->AddStringValue("F", Name);
        D->AddValue("FS", Spec);
        TVLXDictionaryObject* Movie = Doc.CreateIndirectDictionary();
        Movie->AddValue("F", Spec);
        Movie->AddBooleanValue("Poster", true);
        AddNumbers(*Movie, "Aspect", {352, 18});
        D->AddValue("Movie", Movie);
        break;
    }
    }
    D->AddValue("C", std::move(Color));
    Annots.AddObject(D);
}

// --- page operations -----------------------------------------------------------------------------

namespace {

// Fills in what the annotation types have in common. Name, state, open flag and justification are
// left for the caller to set before it calls AddAnnotationObject.
TVLXAnnotation MakeAnnotation(TVLXPage* Page, TVLXAnnotationSubType Type, const std::string& Contents, TRect R,
                              TColor Color)
{
    TVLXAnnotation A;
    A.FPage = Page;
    A.FType = Type;
    // Negative colours become black here. Otherwise their high bits would turn up as arbitrary
    // colour bytes.
    const auto C = static_cast<std::uint32_t>(Color <= 0 ? 0 : Color);
    // The lowest byte is red: 0x0080FF is taken apart into FF, 80, 00, 00, that is red 255, green
    // 128, blue 0.
    for (std::size_t I = 0; I < 4; ++I)
        A.FColor[I] = static_cast<std::uint8_t>(C >> (8 * I));
    A.FLeftTop = {static_cast<long double>(R.Left), static_cast<long double>(R.Top)};
    A.FRightBottom = {static_cast<long double>(R.Right), static_cast<long double>(R.Bottom)};
    A.FContents = Contents;
    return A;
}

}  // namespace

TVLXArrayObject& TVLXPage::AnnotsArray()
{
    // The pointer is looked up once and then kept; the page dictionary owns the array. An Annots
    // array found on the page is extended, so earlier annotations survive. Without one, or with a
    // value of another kind, a new array is added.
    if (!FAnnotsObj) {
        FAnnotsObj = dynamic_cast<TVLXArrayObject*>(OwnValue(PageObj, "Annots"));
        if (!FAnnotsObj)
            FAnnotsObj = PageObj->AddValue("Annots", std::make_unique<TVLXArrayObject>(PageObj));
    }
    return *FAnnotsObj;
}

void TVLXPage::AddTextAnnotation(const std::string& Contents, TRect Rectangle, bool Open, TVLXTextAnnotationType Name,
                                 TColor Color)
{
    TVLXAnnotation A = MakeAnnotation(this, asTextNotes, Contents, Rectangle, Color);
    A.FName = TextIconNames[CheckEnum(Name, taInsert, "text annotation type")];
    A.FOpen = Open;
    A.AddAnnotationObject();
}

void TVLXPage::AddFreeTextAnnotation(const std::string& Contents, TRect Rectangle, TVLXFreeTextAnnotationJust Quadding,
                                     TColor Color)
{
    TVLXAnnotation A = MakeAnnotation(this, asFreeText, Contents, Rectangle, Color);
    A.FQuadding = CheckEnum(Quadding, ftRightJust, "free text justification");
    A.AddAnnotationObject();
}

void TVLXPage::AddLineAnnotation(const std::string& Contents, TVLXCurrPoint BeginPoint, TVLXCurrPoint EndPoint,
                                 TColor Color)
{
    // The rectangle stays empty and both points are set directly, so they keep their fractions.
    TVLXAnnotation A = MakeAnnotation(this, asLine, Contents, {}, Color);
    A.FLeftTop = BeginPoint;
    A.FRightBottom = EndPoint;
    A.AddAnnotationObject();
}

void TVLXPage::AddCircleSquareAnnotation(const std::string& Contents, TRect Rectangle, TVLXCSAnnotationType CSType,
                                         TColor Color)
{
    // The choice below takes whatever is not csCircle as a square, so the value has to be checked
    // first.
    CheckEnum(CSType, csSquare, "circle or square annotation type");
    MakeAnnotation(this, CSType == csCircle ? asCircle : asSquare, Contents, Rectangle, Color).AddAnnotationObject();
}

void TVLXPage::AddStampAnnotation(const std::string& Contents, TRect Rectangle, TVLXStampAnnotationType StampType,
                                  TColor Color)
{
    TVLXAnnotation A = MakeAnnotation(this, asStamp, Contents, Rectangle, Color);
    A.FTypeState = StampNames[CheckEnum(StampType, satForPublicRelease, "stamp annotation type")];
    A.AddAnnotationObject();
}

void TVLXPage::AddFileAttachmentAnnotation(const std::string& Contents, const std::string& FileName, TRect Rectangle,
                                           TColor Color)
{
    TVLXAnnotation A = MakeAnnotation(this, asFileAttachment, Contents, Rectangle, Color);
    // Only the name is kept here; the file is read in AddAnnotationObject, which is where a
    // missing file shows up.
    A.FName = FileName;
    A.AddAnnotationObject();
}

void TVLXPage::AddSoundAnnotation(const std::string& Contents, const std::string& FileName, TRect Rectangle,
                                  TColor Color)
{
    TVLXAnnotation A = MakeAnnotation(this, asSound, Contents, Rectangle, Color);
    A.FName = FileName;
    A.AddAnnotationObject();
}

void TVLXPage::AddMovieAnnotation(const std::string& Contents, const std::string& FileName, TRect Rectangle,
                                  TColor Color)
{
    TVLXAnnotation A = MakeAnnotation(this, asMovie, Contents, Rectangle, Color);
    A.FName = FileName;
    A.AddAnnotationObject();
}

// --- links ---------------------------------------------------------------------------------------

void TVLXPage::SetURIObject(const std::string& URI, long double X1, long double Y1, long double X2, long double Y2)
{
    // The four coordinates are written as they come, without projection, so a caller has to
    // project them first, as PrintHyperlink does.
    TVellix& Doc = *FParent;
    TVLXDictionaryObject* Action = Doc.CreateIndirectDictionary();
    Action->AddNameValue("S", "URI");
    Action->AddStringValue("URI", URI);
    TVLXDictionaryObject* Link = Doc.CreateIndirectDictionary();
    Link->AddNameValue("Type", "Annot");
    Link->AddNameValue("Subtype", "Link");
    Link->AddValue("Border", std::make_unique<TVLXArrayObject>(Link));
    AddNumbers(*Link, "Rect",
               {static_cast<float>(X1), static_cast<float>(Y1), static_cast<float>(X2), static_cast<float>(Y2)});
    Link->AddValue("A", Action);
    AnnotsArray().AddObject(Link);
}

void TVLXPage::PrintHyperlink(float X, float Y, const std::string& Text, const std::string& Link)
{
    // SetRGBColor overwrites both fields, so the caller's colours are remembered here and set
    // again once the link is made.
    const TColor Fill = FFillColor, Stroke = FStrokeColor;
    SetRGBColor(FHyperColor);
    OutText(X, Y, 0, Text);
    const float Right = X + TextWidth(Text);
    // The link runs from the top of the text, one text height above its baseline, down past the
    // baseline by the descent, so that it covers the descenders too. Y is the top, or with
    // TopTextPosition the baseline, as the text call reads it.
    const TVLXFontObj& Font = *CurrentFontObj;
    const double Height = TextHeight(Text);
    // The metrics count in thousandths of the font size and Size is already in points, so the
    // quotient is divided by Scale() to get back to the caller's units. A descent of -212 at 12
    // points and scale 1 gives 2.544; the sign is dropped because the value is added below.
    const double Descent =
        std::abs(Font.OutTextM.otmDescent) * static_cast<double>(Font.Size) / 1000.0 / static_cast<double>(Scale());
    // With Y = 100, a height of 11 and a descent of 2.5, a Y that is the baseline gives a link
    // from 89 to 102.5, and a Y that is the top gives one from 100 to 113.5.
    const double Top = FTopTextPosition ? Y - Height : Y;
    const float Bottom = static_cast<float>(Top + Height + Descent);
    SetURIObject(Link, XProjection(X), YProjection(static_cast<float>(Top)), XProjection(Right), YProjection(Bottom));
    SetRGBFillColor(Fill);
    SetRGBStrokeColor(Stroke);
}

}  // namespace vlx
