// The document component TVellix and the page object TVLXPage.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Classes.h"
#include "Fonts.h"
#include "Metafile.h"
#include "SysUtils.h"
#include "VLXBarcode.h"
#include "VLXFonts.h"
#include "VLXObjects.h"
#include "VLXTypes.h"

namespace vlx {

class TVellix;
class TVLXPage;

enum TPDFVersType : std::uint8_t { pdf10, pdf11, pdf12, pdf13, pdf14, pdf15, pdf16, pdf17 };
enum TVLXKeyType : std::uint8_t { k40, k128, aes128 };
enum TVLXProtection : std::uint8_t {
    prPrint,
    prModifyStructure,
    prInformationCopy,
    prEditAnnotations,
    prPrint12bit,
    prFillAnnotations,
    prExtractContent,
    prAssemble,
};
using TVLXProtectOptions = TSet<TVLXProtection>;
enum TVLXPageLayout : std::uint8_t { plSinglePage, plOneColumn, plTwoColumnLeft, plTwoColumnRight };
enum TVLXPageMode : std::uint8_t { pmUseNone, pmUseOutlines, pmUseThumbs, pmFullScreen, pmUseAttachments };
enum TVLXViewerPreference : std::uint8_t {
    vpHideToolbar,
    vpHideMenubar,
    vpHideWindowUI,
    vpFitWindow,
    vpCenterWindow,
};
using TVLXViewerPreferences = TSet<TVLXViewerPreference>;
enum TVLXCompressionMethod : std::uint8_t { cmNone, cmFlateDecode };
enum TVLXImageCompressionType : std::uint8_t { icFlate, icJpeg, icCCITT31, icCCITT32, icCCITT42 };

enum TVLXPageSize : std::uint8_t {
    psUserDefined,
    psLetter,
    psA4,
    psA3,
    psLegal,
    psB5,
    psC5,
    ps8x11,
    psB4,
    psA5,
    psFolio,
    psExecutive,
    psEnvB4,
    psEnvB5,
    psEnvC6,
    psEnvDL,
    psEnvMonarch,
    psEnv9,
    psEnv10,
    psEnv11,
};
enum TVLXPageOrientation : std::uint8_t { vpoPortrait, vpoLandscape };

enum TLineCapStyle : std::uint8_t { lcButtEnd, lcRoundEnd, lcProjectSquareEnd };
enum TLineJoinStyle : std::uint8_t { ljMiterJoin, ljRoundJoin, ljBevelJoin };

enum TPDFTextRenderingMode : std::uint8_t {
    trFill,
    trStroke,
    trFillThenStroke,
    trInvisible,
    trFillClipping,
    trStrokeClipping,
    trFillStrokeClipping,
    trClipping,
};

struct TVLXCurrPoint {
    long double X = 0;
    long double Y = 0;
};

// --- annotations ---
enum TVLXAnnotationSubType : std::uint8_t {
    asTextNotes,
    asFreeText,
    asLine,
    asSquare,
    asCircle,
    asStamp,
    asFileAttachment,
    asSound,
    asMovie,
};
enum TVLXTextAnnotationType : std::uint8_t { taComment, taKey, taNote, taHelp, taNewParagraph, taParagraph, taInsert };
enum TVLXStampAnnotationType : std::uint8_t {
    satApproved,
    satExperimental,
    satNotApproved,
    satAsIs,
    satExpired,
    satNotForPublicRelease,
    satConfidential,
    satFinal,
    satSold,
    satDepartmental,
    satForComment,
    satTopSecret,
    satDraft,
    satForPublicRelease,
};
enum TVLXFreeTextAnnotationJust : std::uint8_t { ftLeftJust, ftCenter, ftRightJust };
enum TVLXCSAnnotationType : std::uint8_t { csCircle, csSquare };

// One annotation on its way from a page's annotation call to the page's /Annots.
class TVLXAnnotation {
public:
    TVLXPage* FPage = nullptr;
    // The bytes of a TColor: red, green, blue, unused.
    std::array<std::uint8_t, 4> FColor {};
    TVLXAnnotationSubType FType = asTextNotes;
    std::string FTypeState;
    std::string FContents;
    std::int32_t FQuadding = 0;
    bool FOpen = false;
    TVLXCurrPoint FLeftTop;
    TVLXCurrPoint FRightBottom;
    // Icon name of a text note; file name of a file attachment, sound or movie.
    std::string FName;

    // Writes the annotation dictionary (and, for files, its streams and file specifications)
    // and appends it to the page's /Annots. A file of an attachment or sound is read before
    // any object is made, so a file that cannot be opened changes nothing.
    void AddAnnotationObject();
};
// --- end annotations ---

// A character beyond U+FFFF shown in a Unicode font: the code written for it, its glyph and
// its advance in 1/1000 em.
struct TAstralChar {
    std::uint16_t Code = 0;
    std::uint16_t Glyph = 0;
    std::uint32_t Width = 0;
};

// The character of the surrogate pair at Text[K], or 0 when none starts there.
inline char32_t SurrogatePairAt(const char16_t* Text, std::size_t N, std::size_t K)
{
    if (K + 1 >= N || Text[K] < 0xD800 || Text[K] > 0xDBFF || Text[K + 1] < 0xDC00 || Text[K + 1] > 0xDFFF)
        return 0;
    return 0x10000 + ((char32_t(Text[K]) - 0xD800) << 10) + (char32_t(Text[K + 1]) - 0xDC00);
}

// One font used on a page: the current font of the page, or a stored copy that the page writes
// when it is freed.
class TVLXFontObj {
public:
    std::string Name;
    float Size = 0;
    int ArrIndex = 0;
    bool Saved = false;
    std::string OldName;
    std::int32_t Ascent = 0;
    bool FActive = false;
    bool IsUsed = false;
    int UniLen = 0;
    std::int32_t FontLen = 0;
    bool IsUnicode = false;
    bool IsVertical = false;
    std::string OrdinalName;
    bool IsStandard = false;
    TFontStyles FontStyle;
    std::uint8_t FontCharset = 0;
    bool IsMonospaced = false;
    TOutlineTextMetric OutTextM;
    std::array<TABC, 256> ABCArray {};
    // The face's glyph table by UTF-16 code; shared, since every stored copy of the font holds it.
    std::shared_ptr<const CDArray> Symbols;
    // By UTF-16 code: the code written for it. That is its glyph id, but for a character whose
    // glyph another character shows, or that the face lacks: it gets a code of its own from
    // the glyph count on (ExtraCodes of them so far), so that each code stands for one character
    // while codes up to 0xFFFF last.
    std::vector<IndexedChar> UnicodeTable;
    std::map<char32_t, TAstralChar> AstralTable;
    int ExtraCodes = 0;
    // Indexed by byte code; entries below 32 are never set.
    std::array<bool, 256> SymbolTable {};

    void ClearTables();
    // Width at an em of 1000 of the byte at 1-based Position.
    std::int32_t GetCharWidth(const std::string& Text, int Position) const;
    // The glyph table's entry of Code; glyph 0 and width 0 beyond the table.
    CDescript Glyph(std::uint16_t Code) const
    {
        return Symbols && Code < Symbols->size() ? (*Symbols)[Code] : CDescript {};
    }
    // SameGlyphMap: this object's UnicodeTable is known to equal Font's (or has been brought
    // up to it), and is kept.
    void CopyFontFetures(const TVLXFontObj& Font, bool SameGlyphMap = false);
    // Metrics of OldName in FontStyle and FontCharset from the installed face.
    void GetFontFeatures();
    void ParseFontName();
};

// The page being drawn. Made by the document when a page becomes current; every drawing call
// appends one content line. Closing stores the lines in the page's content stream.
class TVLXPage {
public:
    TVLXPage();
    ~TVLXPage();
    TVLXPage(const TVLXPage&) = delete;
    TVLXPage& operator=(const TVLXPage&) = delete;

    // --- binding and life cycle (called by the document) ---
    // Binds to PageObj (set by the caller together with FParent). Raises "Invalid page
    // resources." for a page dictionary without /Resources.
    void ConvertPageObject();
    // Stores the content; called once before the object is freed.
    void ClosePage();

    // --- content lines and projection ---
    void SaveToPageStream(const std::string& Line);
    float XProjection(float X);
    float YProjection(float Y);
    // Index of Name among the resource names of the kind (0: images and XObjects, else fonts), or -1.
    int CompareResName(int Kind, const std::string& Name);

    // --- size, orientation, resolution ---
    bool TopTextPosition() const { return FTopTextPosition; }
    void SetTopTextPosition(bool Value) { FTopTextPosition = Value; }
    long double DocScale() const { return FDocScale; }
    void SetDocScale(long double Value) { FDocScale = Value; }
    TVLXPageOrientation Orientation() const { return FOrientation; }
    void SetOrientation(TVLXPageOrientation Value);
    int Resolution() const { return FResolution; }
    void SetResolution(int Value);
    TVLXPageSize Size() const { return FSize; }
    void SetPageSize(TVLXPageSize Value);
    void SetSize(TVLXPageSize Value) { SetPageSize(Value); }
    // The page's size in its own units (see Scale), cut to whole units once a size is set. The
    // setters take points and make the size user-defined.
    float Width() const { return FWidth; }
    float Height() const { return FHeight; }
    void SetWidth(float Value) { SetPageWidth(Value); }
    void SetHeight(float Value) { SetPageHeight(Value); }
    void SetPageWidth(float Value);
    void SetPageHeight(float Value);

    // The recording canvas: what the host draws on it is played onto the page when it closes.
    // Its units are the page's (pixels of the reference device at its default 72 per inch).
    // One canvas for the page object's whole life; nullptr once the page is closed.
    TCanvas* Canvas() const { return FCanvas.get(); }

    // --- drawing operators ---
    void Stroke();
    void ClosePathStroke();
    void Fill();
    void EoFill();
    void FillAndStroke();
    void EoFillAndStroke();
    void ClosePathFillAndStroke();
    void ClosePathEoFillAndStroke();
    void ClosePath();
    void NewPath();
    void Clip();
    void EoClip();
    void MoveTo(float X, float Y);
    void LineTo(float X, float Y);
    void CurveToC(float X1, float Y1, float X2, float Y2, float X3, float Y3);
    void CurveToV(float X2, float Y2, float X3, float Y3);
    void CurveToY(float X1, float Y1, float X3, float Y3);
    void Rectangle(float X, float Y, float Width, float Height);
    void Concat(float A, float B, float C, float D, float E, float F);
    void SetLineWidth(float Width);
    void SetLineCap(TLineCapStyle Linecap);
    void SetLineJoin(TLineJoinStyle LineJoin);
    void SetMiterLimit(std::uint8_t MiterLimit);
    void SetFlat(std::uint8_t Flatness);
    void SetDash(const std::vector<std::uint8_t>& Dash, std::uint8_t Phase);
    void NoDash();
    void SetRGBStrokeColor(TColor Value);
    void SetRGBFillColor(TColor Value);
    void SetRGBColor(TColor Value);
    void SetGrayStrokeColor(long double GrayColor);
    void SetGrayFillColor(long double GrayColor);
    void SetGrayColor(long double GrayColor);
    void GStateSave();
    bool GStateRestore();
    void MFRectangle(float X, float Y, float X1, float Y1);
    void RectangleRotate(float X, float Y, float Width, float Height, long double Angle);
    void RoundRect(int X1, int Y1, int X2, int Y2, int X3, int Y3);
    void Ellipse(float X, float Y, float Width, float Height);
    void FEllipse(float X, float Y, float Width, float Height);
    void FMEllipse(float X, float Y, float X1, float Y1);
    void Circle(float X, float Y, float Radius);
    TVLXCurrPoint DrawArc(long double X1, long double Y1, long double X2, long double Y2, long double X3,
                          long double Y3, long double X4, long double Y4);
    void DrawPie(long double X1, long double Y1, long double X2, long double Y2, long double X3, long double Y3,
                 long double X4, long double Y4);

    // --- fonts ---
    // Makes the face current; a face that is not an installed TrueType font is replaced by
    // "Arial Unicode MS". The size is scaled as coordinates are.
    void SetFont(const std::string& FontName, TFontStyles FontStyle, float ASize, std::uint8_t FontCharset = 0,
                 bool IsVertical = false);
    // Width of single-byte text in the current font, in the page's units, divided by DocScale.
    float TextWidth(const std::string& Text);
    // Width of UTF-16 text in the current font's glyph table (filled by the Unicode text calls),
    // in the page's units, divided by DocScale.
    float UnicodeTextWidth(const std::u16string& Text);
    // Ascent of the current font in the page's units.
    double TextHeight(const std::string& Text = std::string());
    void SetFontAndSize(const std::string& FontName, float Size);
    void ProcessFont(bool Unicoded);
    TVLXFontObj& CurrentFont() { return *CurrentFontObj; }

    // --- text ---
    void BeginText();
    void EndText();
    void SetCharacterSpacing(float Spacing);
    void SetWordSpacing(float Spacing);
    void SetHorizontalScaling(float Scaling);
    void SetLeading(float Leading);
    void MoveTextPoint(float X, float Y);
    void SetTextRenderingMode(TPDFTextRenderingMode Mode);
    void SetTextRise(std::int16_t Rise);
    void MoveToNextLine();
    void SetTextMatrix(float A, float B, float C, float D, float X, float Y);
    void ShowText(const std::string& Text, bool IsHexadecimal);
    void ShowUnicodeText(const std::string& Text);
    void SetRGBHyperlinkColor(TColor Value) { FHyperColor = Value; }
    // Single-byte text at (X, Y), turned by Angle degrees counter-clockwise.
    void PrintText(float X, float Y, long double Angle, const std::string& Text);
    void OutText(float X, float Y, long double Angle, const std::string& Text) { PrintText(X, Y, Angle, Text); }
    // UTF-16 text shown by glyph ids of a composite font.
    void UnicodeTextOut(float X, float Y, long double Angle, const char16_t* Text, int TextLength);
    void UnicodeTextOutStr(float X, float Y, long double Angle, const std::u16string& Text);

    // --- images, annotations and links ---
    // Places image ImageIndex (as AddImage returned it) with its top-left corner at (X, Y),
    // W x H user units, turned by Angle degrees counter-clockwise about its lower-left corner.
    // An index outside the document's images raises "Invalid image index." before anything
    // is written.
    // Plays a metafile onto the page: its top-left corner at (X, Y), at its own size times the
    // scales; one of its device units is one unit of the page, as on the canvas.
    void ShowMetafile(const TMetafile& MetaFile, long double X, long double Y, long double HorScale,
                      long double VertScale);
    // ShowMetafile at the page's origin, inside its own graphics state.
    void ShowMetafileEx(const TMetafile& MetaFile);
    // Draws a barcode on the page's canvas: its box at (X, Y) in canvas units, Height high,
    // module width MUnit (1 outside 1..49), turned by Angle degrees, the text at the bottom
    // centre in the default font. Encoding errors of the barcode pass on.
    void DrawBarcode(TVLXBarcodeType BCType, std::int32_t X, std::int32_t Y, std::int32_t Height,
                     std::int32_t MUnit, float Angle, const std::string& Info, bool UseCheckSum,
                     TColor BarColor, TColor Color);
    void ShowImage(int ImageIndex, long double X, long double Y, long double W, long double H, long double Angle);
    // q, the translation to (Tx, Ty) in points, the rotation, the scaling to W x H points,
    // Name's Do and Q.
    void DrawXObjectEx(long double Tx, long double Ty, long double W, long double H, long double Angle,
                       const std::string& Name);
    void ExecuteXObject(const std::string& Name);

    void AddTextAnnotation(const std::string& Contents, TRect Rectangle, bool Open, TVLXTextAnnotationType Name,
                           TColor Color);
    void AddFreeTextAnnotation(const std::string& Contents, TRect Rectangle, TVLXFreeTextAnnotationJust Quadding,
                               TColor Color);
    void AddLineAnnotation(const std::string& Contents, TVLXCurrPoint BeginPoint, TVLXCurrPoint EndPoint, TColor Color);
    void AddCircleSquareAnnotation(const std::string& Contents, TRect Rectangle, TVLXCSAnnotationType CSType,
                                   TColor Color);
    void AddStampAnnotation(const std::string& Contents, TRect Rectangle, TVLXStampAnnotationType StampType,
                            TColor Color);
    // The file (an 8-bit path) is read first: a file that cannot be opened raises the
    // platform's EFOpenError and leaves the document as it was.
    void AddFileAttachmentAnnotation(const std::string& Contents, const std::string& FileName, TRect Rectangle,
                                     TColor Color);
    void AddSoundAnnotation(const std::string& Contents, const std::string& FileName, TRect Rectangle, TColor Color);
    // The movie file is named, not read.
    void AddMovieAnnotation(const std::string& Contents, const std::string& FileName, TRect Rectangle, TColor Color);
    // Text at (X, Y) in the hyperlink colour with a link annotation over it that opens Link.
    void PrintHyperlink(float X, float Y, const std::string& Text, const std::string& Link);
    // A link annotation with a URI action over the rectangle (X1, Y1, X2, Y2) in points.
    void SetURIObject(const std::string& URI, long double X1, long double Y1, long double X2, long double Y2);
    // The page's /Annots array, made when the page has none.
    TVLXArrayObject& AnnotsArray();

    // --- fields the document and the other page units share ---
    float DPI = 1.0f;
    float FWordSpace = 0, FCharSpace = 0, FLeading = 0, FHorizontalScaling = 100;
    int ISStated = 0;
    // The cached text state and colours at each open "q": its "Q" brings those values back, so
    // a value set inside is written again after it.
    struct TSavedTextState {
        float WordSpace, CharSpace, Leading, HorizontalScaling;
        TColor FillColor, StrokeColor;
        float LineWidth;
        bool Dashed;
    };
    // The line width last written, in points, and whether a dash pattern is in force.
    float FLineWidth = 1;
    bool FDashed = false;
    std::vector<TSavedTextState> FSavedTextStates;
    bool STextBegin = false;
    bool FKBegin = false, SKBegin = false;
    TColor FFillColor = 0, FStrokeColor = 0;
    TColor FHyperColor = 0xFF0000;
    float FMinXVal = 0, FMinYVal = 0, FMaxXVal = 0, FMaxYVal = 0;
    TVLXStreamObject* PageObjStream = nullptr;
    TVLXDictionaryObject* PageObj = nullptr;
    TVLXArrayObject* FAnnotsObj = nullptr;
    TVLXObject* XObjectObj = nullptr;
    TVLXObject* FontObjectObj = nullptr;
    std::vector<std::string> XObjectNames;
    TVLXArrayObject* FMediaBoxArray = nullptr;
    std::unique_ptr<TStringList> PageContent;
    std::unique_ptr<TMetafile> PageMeta;
    std::unique_ptr<TMetafileCanvas> FCanvas;
    TVellix* FParent = nullptr;
    std::unique_ptr<TVLXFontObj> CurrentFontObj = std::make_unique<TVLXFontObj>();
    std::vector<std::unique_ptr<TVLXFontObj>> FontArr;

    // Points per caller unit: 1 on a page of user-defined size (sized by width and height,
    // turned by Orientation, or made current again until its Size is set), else DPI / the
    // document's DocScale. Every coordinate and length the page, its canvas, its metafile
    // playback and its text measures take or give passes through it.
    long double Scale();

private:
    friend class TVellix;
    void CalculateFormat();
    void CalculateWidthFormat();
    void CalculateHeightFormat();
    void TurnPage();
    void SetMediaBoxValue(int Index, float Value);
    // A length in points as whole units of the page, truncated: what Width and Height read.
    float WholeUnits(float Points);
    // The page's DocScale, 1 in place of 0.
    long double PageDocScale() const { return FDocScale == 0 ? 1.0L : FDocScale; }
    // Ascent of the current font in points.
    double AscentPoints() const;
    // Gives the recording metafile the media box's size in reference-device pixels.
    void SizeRecording();
    void CloseCanvas();
    // Writes "Q" until Depth "q"s are open: a playback that fails part way leaves no clip or
    // placement of its own on the page.
    void CloseStatesAbove(int Depth);
    // A player takes the page's colours, line width and dash to be a new page's: what the host
    // left is set back first, when Source holds records to play.
    void DefaultStateForPlayback(const TMetafile& Source);
    // Ends what the page's own lines left open (a text object, saved states) and puts them in a
    // saved state of their own, so that what follows starts from the page's initial state.
    void IsolatePageLines();
    // Stores the page's lines after the earlier content, which is kept as it renders.
    void StoreContent();
    // A content stream that shows, through a form of its own, a copy of a stream whose data
    // does not decode.
    TVLXStreamObject* ShowAsForm(TVLXStreamObject& Damaged);
    // Owner's array or dictionary under Key, made this page's own before the page changes it:
    // an indirect one, which other pages may share, is replaced in Owner by a direct copy.
    TVLXObject* OwnValue(TVLXDictionaryObject* Owner, const std::string& Key);
    // The page's /Resources, and its /Font or /XObject dictionary (made when missing), as the
    // page's own; FontObjectObj and XObjectObj follow.
    TVLXDictionaryObject* OwnResources();
    TVLXDictionaryObject* OwnResourceDict(const std::string& Kind);
    void StoreCurrentFont();
    int CompareCurrentFont() const;
    // The stored font at Index has C's UnicodeTable but for the codes in FAddedCodes.
    bool GlyphMapAhead(const TVLXFontObj& C, int Index) const;
    // Codes ProcChar added to the current font's UnicodeTable since it was last stored or taken
    // from its stored copy.
    std::vector<std::uint16_t> FAddedCodes;
    // Writes the font's dictionaries; when its program cannot be made, the rest is written all
    // the same (the font is then not embedded) and the error raised at the end.
    void StoreFont(TVLXFontObj& F);
    // Writes the page's fonts (what freeing the page does); called by the document after ClosePage.
    // Every font is written; the first error is raised after the last.
    void StoreFonts();
    void InternUnicodeTextOut(float X, float Y, long double Angle, const char16_t* Text, int TextLength);
    std::string ProcChar(std::uint16_t C);
    // The same for a character beyond U+FFFF.
    std::string ProcAstral(char32_t C);
    // The glyph and advance of a character beyond U+FFFF in the current font's face.
    CDescript AstralGlyph(char32_t C);
    // A code of the current font that is no glyph id, for a character that cannot be shown by
    // its glyph id; Fallback when the two-byte codes are used up.
    std::uint16_t NewCode(std::uint16_t Fallback);
    void DrawBars(long double Bx, long double By, long double Angle, float W, float StrikeOffset, float StrikeThickness);
    void CurveArc(long double Xc, long double Yc, long double Rx, long double Ry, long double T, long double Sweep,
                  bool First);

    int FResolution = 72;
    bool FUpdateSize = false;
    float mWidth = 0, mHeight = 0;
    float FWidth = 0, FHeight = 0;
    long double FDocScale = 1.0L;
    TVLXPageSize FSize = psUserDefined;
    TVLXPageOrientation FOrientation = vpoPortrait;
    bool FTopTextPosition = false;
};

// How a TIFF page is fitted: the page takes the image's size, or the image the page's.
enum TTIFFPaintType : std::uint8_t { tptResizePage, tptResizeImage };

enum TVLXJustificationType : std::uint8_t { jtLeft, jtCenter, jtRight };

// One paragraph definition.
struct TVLXParagraph {
    TVLXJustificationType Justification = jtLeft;
    float Indention = 0;
    float LeftMargin = 0, RightMargin = 0, TopMargin = 0, BottomMargin = 0;
};

// The paragraph object through which running text is written. Made by BeginParagraph and owned
// by the document; once retired (EndParagraph, or the next BeginParagraph) its calls raise
// "Current paragraph is nil".
class TVLXPara {
public:
    explicit TVLXPara(TVellix* Parent) : FParent(Parent) {}
    void PrintText(const std::string& Text);
    void ShowUnicodeText(const std::u16string& Text);
    void NewLine();
    TVLXJustificationType Justification() const { return FJustification; }
    void SetJustification(TVLXJustificationType Value);
    float CurrentLine() const;
    void SetCurrentLine(float Value);

    float Indention = 0;
    float LeftMargin = 0, RightMargin = 0, TopMargin = 0, BottomMargin = 0;

private:
    friend class TVellix;
    void Check() const;
    // The width left for the next line, and the x of a left-justified line.
    float Available(float W) const;
    float LeftX();
    // Moves past a line just shown; when text remains and the next line would pass the bottom
    // margin, goes on at the top of a new page and returns true.
    bool LineShown(float& D, float Hh, float H, bool More);
    void InternShowText(const std::string& Text, std::string& LastLine, float& LastX);
    void InternShowUnicodeText(const std::u16string& Text, std::string& LastLine, float& LastX);
    TVellix* FParent;
    TVLXJustificationType FJustification = jtLeft;
    bool FRetired = false;
};

// --- outlines, attachments, actions (types) ---
// The document events that can run a JavaScript action.
enum TVLXActionScriptType : std::uint8_t { astOpen, astClose, astWillSave, astDidSave, astWillPrint, astDidPrint };

// One bookmark of the outline tree, or the tree's root. The document owns the root and every item
// until it is destroyed, so a pointer to them stays valid; after EndDoc AddChild raises.
class TVLXDocOutlineObject {
public:
    TVLXDocOutlineObject() = default;
    TVLXDocOutlineObject(const TVLXDocOutlineObject&) = delete;
    TVLXDocOutlineObject& operator=(const TVLXDocOutlineObject&) = delete;

    // Makes this object the root of Doc's outline tree.
    void Init(TVellix* Doc);
    // Adds an item as the last child of this one, with a destination at (X, Y) (page
    // coordinates) on the current page, and returns it (owned by the document). Raises an
    // exception when the document has not been started, has been written, or has no current page.
    TVLXDocOutlineObject* AddChild(const std::string& Title, float X, float Y);

    TVLXDocOutlineObject* Parent() const { return FParent; }
    TVLXDocOutlineObject* Next() const { return FNext; }
    TVLXDocOutlineObject* Prev() const { return FPrev; }
    TVLXDocOutlineObject* First() const { return FFirst; }
    TVLXDocOutlineObject* Last() const { return FLast; }
    // Title and Opened are written as they stand at EndDoc.
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& Value) { FTitle = Value; }
    bool Opened() const { return FOpened; }
    void SetOpened(bool Value) { FOpened = Value; }

private:
    friend class TVellix;
    TVellix* FDoc = nullptr;
    TVLXDocOutlineObject* FParent = nullptr;
    TVLXDocOutlineObject* FNext = nullptr;
    TVLXDocOutlineObject* FPrev = nullptr;
    TVLXDocOutlineObject* FFirst = nullptr;
    TVLXDocOutlineObject* FLast = nullptr;
    std::string FTitle;
    bool FOpened = false;
    // An item's dictionary is indirect and owned by the document; the root's is direct, owned
    // here (FRootDict) and never written.
    TVLXDictionaryObject* LinkedObj = nullptr;
    std::unique_ptr<TVLXDictionaryObject> FRootDict;
    // Descendants at all depths.
    int FCount = 0;
    int FTop = 0;
    int FLeft = 0;
};
// --- end outlines, attachments, actions (types) ---

// The document component. It owns every object of its document.
class TVellix : public TComponent {
public:
    explicit TVellix(TComponent* AOwner = nullptr);
    ~TVellix() override;
    const char* ClassName() const override { return "TVellix"; }
    std::vector<TPropertyInfo> PublishedProperties() override;

    // --- life cycle ---
    // Starts the document; Initial has no effect. A second call is refused.
    void BeginDoc(bool Initial = true);
    // Appends an A4 page, makes it current and returns its index.
    int AddPage();
    // Removes a page; raises "Invalid page number" for an index outside the pages.
    void DeletePage(int PageIndex);
    int CurrentPageNumber() const { return FCurrentPageNum; }
    void SetCurrentPageNumber(int Value) { SetCurrentPageNum(Value); }
    // Completes and writes the document. When the write fails (the file cannot be created, the
    // output fails) the document stays as completed and EndDoc may be called again, with another
    // FileName, to write it; nothing else can change it then. After a write a call is refused.
    void EndDoc();

    TVLXPage* CurrentPage() const { return FCurrentPage.get(); }
    // The current page's recording canvas, or nullptr without a current page.
    TCanvas* Canvas() const;

    // --- published properties ---
    bool AutoLaunch() const { return FAutoLaunch; }
    void SetAutoLaunch(bool Value);
    bool ShowInfo() const { return FShowInfo; }
    void SetShowInfo(bool Value) { FShowInfo = Value; }
    const std::string& Author() const { return FAuthor; }
    void SetAuthor(const std::string& Value) { FAuthor = Value; }
    const std::string& Keywords() const { return FKeywords; }
    void SetKeywords(const std::string& Value) { FKeywords = Value; }
    const std::string& Subject() const { return FSubject; }
    void SetSubject(const std::string& Value) { FSubject = Value; }
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& Value) { FTitle = Value; }
    const std::u16string& FileName() const { return FFileName; }
    void SetFileName(const std::u16string& Value) { FFileName = Value; }
    TPDFVersType Version() const { return FVersion; }
    void SetVersion(TPDFVersType Value) { FVersion = CheckEnum(Value, pdf17, "Version"); }
    const std::string& UserPassword() const { return FUserPassword; }
    void SetUserPassword(const std::string& Value);
    const std::string& OwnerPassword() const { return FOwnerPassword; }
    void SetOwnerPassword(const std::string& Value);
    bool ActivateProtection() const { return FActivateProtection; }
    void SetActivateProtection(bool Value) { FActivateProtection = Value; }
    TVLXKeyType CryptKeyLength() const { return FCryptKeyLength; }
    void SetCryptKeyLength(TVLXKeyType Value) { SetCryptKeyType(Value); }
    void SetCryptKeyType(TVLXKeyType Value);
    TVLXProtectOptions ProtectOptions() const { return FProtectOptions; }
    void SetProtectOptions(TVLXProtectOptions Value) { FProtectOptions = CheckEnumSet(Value, prAssemble, "ProtectOptions"); }
    const TStringList& NotEmbeddedFonts() const { return *FNEmbeddedFonts; }
    void SetNotEmbeddedFonts(const TStringList& Value) { FNEmbeddedFonts->Assign(Value); }
    TVLXPageLayout PageLayout() const { return FPageLayout; }
    void SetPageLayout(TVLXPageLayout Value) { FPageLayout = CheckEnum(Value, plTwoColumnRight, "PageLayout"); }
    TVLXPageMode PageMode() const { return FPageMode; }
    void SetPageMode(TVLXPageMode Value) { FPageMode = CheckEnum(Value, pmUseAttachments, "PageMode"); }
    int PagesCount() const { return FPagesCount; }
    bool StandardFontEmulation() const { return FStandardFontEmulation; }
    void SetStandardFontEmulation(bool Value);
    bool FontEmbedding() const { return FFontEmbedding; }
    void SetFontEmbedding(bool Value) { FFontEmbedding = Value; }
    TVLXViewerPreferences ViewerPreferences() const { return FViewerPreferences; }
    void SetViewerPreferences(TVLXViewerPreferences Value);
    int JpegQuality() const { return FJpegQuality; }
    // 1 .. 100; other values raise an exception.
    void SetJpegQuality(int Value);
    TVLXCompressionMethod Compression() const { return FCompression; }
    void SetCompression(TVLXCompressionMethod Value);
    bool KeepImageAspectRatio() const { return FKeepImageAspectRatio; }
    void SetKeepImageAspectRatio(bool Value) { FKeepImageAspectRatio = Value; }
    int Resolution() const { return FResolution; }
    // Units per inch of page coordinates; 0 or below raises an exception.
    void SetResolution(int Value);
    bool ParaAutoAddPage() const { return FParaAutoAddPage; }
    void SetParaAutoAddPage(bool Value) { FParaAutoAddPage = Value; }
    TVLXImageCompressionType ImageCompressionType() const { return FImageCompressionType; }
    void SetImageCompressionType(TVLXImageCompressionType Value)
    {
        FImageCompressionType = CheckEnum(Value, icCCITT42, "ImageCompressionType");
    }

    // --- public properties ---
    // The output stream; when set, EndDoc writes into it instead of the file. Not owned.
    TStream* OutputStream() const { return FOutputStream; }
    void SetOutputStream(TStream* Value);
    bool IsEncrypted() const { return FIsEncrypted; }

    // --- used by the other units of the library ---
    TVLXDictionaryObject* CreateIndirectDictionary();
    // Gives the object the next number, marks it indirect and appends it; returns it.
    template <class T>
    T* MakeIndirect(std::unique_ptr<T> Object)
    {
        T* P = Object.get();
        AppendIndirect(std::unique_ptr<TVLXObject>(Object.release()), true);
        return P;
    }
    // The last step of a stream's data: from TempStoreThreshold bytes on it moves to the
    // document's temporary file. Raises EFCreateError / EWriteError when that file cannot be
    // made or written; the data then stays in memory as it was.
    void FinishStream(TVLXStreamData& Data);
    void FinishStream(TVLXStreamObject& Object) { FinishStream(Object.Stream); }
    // Appends an object that already carries its number (loaded or copied objects).
    void AppendIndirect(std::unique_ptr<TVLXObject> Object, bool Renumber);
    // Undoes the objects added since the list held Count of them, numbering included.
    void DropIndirectFrom(std::size_t Count, int MaxObjNum);
    TVLXObject* GetObjectByLink(const TVLXLink* Link) const;
    TVLXObject* GetObjectByNumber(TVLXObjectNumber Number) const;
    // The document's catalog; raises "Invalid catalog object." when there is none.
    TVLXDictionaryObject* Catalog() const;
    // The object at a position of IndirectObjects, or nullptr outside it.
    TVLXObject* IndirectAt(int Index) const;
    // A reference resolved to its object; any other object as it is (nullptr stays nullptr).
    TVLXObject* Resolve(TVLXObject* Object) const;
    static int CompareObjectID(TVLXObjectNumber A, TVLXObjectNumber B);
    void SetCurrentPageNum(int Value);
    // Marks objects deleted; those newly marked are added to Marked when given.
    void DeleteObj(TVLXObject* Object, bool Recursive, std::vector<TVLXObject*>* Marked = nullptr);
    void CloseIndirectObjects();
    // Decodes Input by one filter into Output; false when the filter is not one we decode.
    bool LoadUnFlateLZW(const std::string& FilterName, TMemoryStream& Input, TMemoryStream& Output);

    std::string DocID;
    long double DocScale = 1.0L;
    // The reference device of page canvases and metafile playback, taken at construction.
    TReferenceDevice FCHandle = ScreenDevice();
    bool FVPChanged = false;
    int FPagesCount = 0;
    int FCurrentPageNum = -1;
    bool FDocStarted = false;
    bool FDocEnded = false;
    // EndDoc has completed the catalog, outlines and pages; set also when the write then failed,
    // so that a retry writes what was completed and nothing else changes in between.
    bool FDocCompleted = false;
    int FPagesIndex = -1, FRootIndex = -1, FInfoIndex = -1;
    TVLXObjectNumber FRootLink, FInfoLink, FPageslink;
    int FMaxObjNum = 0;
    int PageArrPosition = 0;
    std::vector<TVLXDictArrItem> PageArr;
    float FParentMB[4] = {0, 0, 595, 842};
    bool FIsParented = false;
    std::vector<std::unique_ptr<TVLXObject>> IndirectObjects;
    TDateTime FCreationDate = 0;
    int FCurrentFontIndex = 0;
    int FCurrentImageIndex = 0;
    std::vector<std::string> FontNames;
    // Names of the document's images, in the order they were added.
    std::vector<std::string> ImageNames;

    // --- loading and parsing (public part) ---
    bool FIsLoaded = false;
    bool FIsEncrypted = false;

    // Bounds on what a load accepts from its input; beyond them the load fails as damaged.
    struct TLoadLimits {
        int MaxDepth = 512;                     // nesting of arrays and dictionaries
        std::int64_t MaxXrefRows = 8'000'000;   // rows of type n over all sections
        int MaxXrefSections = 4096;             // sections in the /Prev chain
        // The stricter setting for fuzzing, where every allocation and loop must stay small.
        static TLoadLimits Fuzz() { return {64, 20'000, 32}; }
    };
    TLoadLimits LoadLimits;
    // Finished stream data (images, font programs, closed pages' content, attached files) of at
    // least this many bytes waits for EndDoc in an unnamed temporary file, not in memory. Below
    // it, a write to the file costs more time than the memory it frees is worth.
    std::size_t TempStoreThreshold = 32768;
    // Object numbers a file may use: what lies above is left for the objects made after loading.
    static constexpr std::int32_t MaxLoadedObjectNumber = 0x7FFFFFFF - (1 << 20);

    // Loads an existing PDF file with classic cross-reference tables; only before BeginDoc and
    // only once. Returns the page count, or 0 for an encrypted file (IsEncrypted is then True and
    // nothing is loaded). Damaged input raises "The file is damaged." and leaves the document as
    // it was; a header without a version number raises the conversion error.
    int LoadFromFile(const std::u16string& FileName);
    int LoadFromStream(TStream& DocStream);
    // True when a closed page's content shows a non-empty string with Tj. Decoding failures of
    // the content streams are raised.
    bool IsHaveSimpleText() { return GetIsHaveSimpleText(); }
    bool GetIsHaveSimpleText();

    // A cross-reference row of type n of a loaded file.
    struct XRefItem {
        bool Loaded = false;          // read already, or not to be read as an object of its own
        std::int32_t Offset = 0;      // position of the object in the input
        TVLXObjectNumber ObjNumber;   // (0, 0): an older copy of an object listed before
    };
    std::vector<XRefItem> FXref;
    int FXrefLen = 0;
    // The input while a load runs; nullptr outside it.
    TStream* FInStream = nullptr;
    // --- end loading and parsing (public part) ---

    // --- page import (public part) ---
    // Copies page SourceIndex (0 .. SourceDoc.PagesCount() - 1) of another document, with
    // everything it reaches, into this one at DestIndex (0 .. PagesCount()) and makes the copy
    // the current page. Objects two copied pages share are copied once for each page. The
    // document must be begun and not yet written; the source must not be this document, must not
    // have been written (its objects were renumbered), and the page must not be the one open for
    // drawing in the source (its drawing is not stored yet). A refused call raises an exception
    // ("Invalid source page number", "Invalid destination page number", ...) and changes nothing.
    void CopyPageFromDocument(TVellix& SourceDoc, int SourceIndex, int DestIndex);
    // Source object -> its copy, during one page copy; empty between calls.
    std::vector<TVLXCopyStructItem> CSArray;
    // --- end page import (public part) ---

    // --- outlines, attachments, actions (public part) ---
    // The outline root; made on first use when there is none. BeginDoc of a new document empties
    // it (a root read before BeginDoc stays the root).
    TVLXDocOutlineObject* OutlineRoot() { return GetOutlineRoot(); }
    TVLXDocOutlineObject* GetOutlineRoot();
    // Stores the script run on an event, replacing an earlier one; an empty text removes it.
    void SetActionScript(TVLXActionScriptType ActionType, const std::string& ActionText);
    // Embeds the whole file (compressed) under its base name with a description. The file is
    // read first: a file that cannot be opened raises EFOpenError and changes nothing. Raises an
    // exception before BeginDoc and after EndDoc.
    void AddDocumentAttachment(const std::u16string& FileName, const std::string& Description);
    // --- end outlines, attachments, actions (public part) ---

    // --- images (public part) ---
    // One image of the document. Index is the number in its name (Im<Index>); ImageObject is
    // owned by IndirectObjects; Width and Height are the pixel size of the graphic added.
    struct TVLXImageObject {
        int Index = 0;
        std::string Name;
        class TVLXImage* ImageObject = nullptr;
        int Width = 0;
        int Height = 0;
    };
    // The images in the order of adding; ImageNames holds their names in the same order.
    std::vector<TVLXImageObject> XImages;
    // Pixel size of the image at the same position of XImages.
    std::vector<TVLX_SIZES> FSizes;

    // Makes an image XObject of Image (a TBitmap or a TJPEGImage, borrowed) and returns its
    // position in XImages, the index ShowImage takes. MaskIndex >= 0 names the mask image by
    // its Index; IsMask makes the image itself a stencil mask (always Group 4). Between
    // BeginDoc and EndDoc. Raises "Incorrect mask index." for a MaskIndex past the last name
    // taken and "Unsupported image format." for any other graphic; on any failure no image is
    // added and no object number is taken.
    int AddImage(const TGraphic& Image, TVLXImageCompressionType Compression, bool IsMask, int MaskIndex);
    // Reads FileName as a bitmap or JPEG file (by the extension ".bmp" or ".jpg", letter case
    // included, and Compression), then AddImage. The platform's file and graphics errors pass on.
    int AddImageFromFile(const std::u16string& FileName, TVLXImageCompressionType Compression, bool IsMask,
                         int MaskIndex);
    int MapImage(const TGraphic& Image, TVLXImageCompressionType Compression, bool IsMask, int MaskIndex);
    // A decoded page of a TIFF file, added with no mask.
    int AddImageFromTIFF(const TBitmap& Image, TVLXImageCompressionType Compression);
    // Finishes an image built from rows (TVLXImage's row constructor) and adds it with no mask.
    int AddImageRows(std::unique_ptr<class TVLXImage> Image);
    static std::int32_t ImageCode(TVLXImageCompressionType Compression);
    std::string FreeImageName();
    int RecordImage(std::unique_ptr<class TVLXImage> Made, const std::string& Name, int Width, int Height);
    void SetDocImagearray(int Width, int Height);
    // Puts every image of a TIFF file on a page of its own: the first on the current page, each
    // further one on a page it adds. Raises "Invalid tiff file name" when the file is no TIFF.
    void AddTiffFromFile(const std::u16string& FileName, TVLXImageCompressionType Compression, TTIFFPaintType PaintType);
    // --- end images (public part) ---

    // --- fonts and paragraphs (public part) ---
    // Appends a paragraph definition; returns its 1-based index.
    int CreateParagraph(float Indention, TVLXJustificationType Justification, float LeftMargin, float RightMargin,
                        float TopMargin, float BottomMargin);
    // Raises "Incorrect paragraph index." for an index outside the definitions.
    void BeginParagraph(int Index);
    void EndParagraph();
    TVLXPara* CurrentParagraph() const { return FCurrentParagraph; }
    std::vector<TVLXParagraph> FParas;
    int FActivePara = 0;
    TVLXPara* FCurrentParagraph = nullptr;
    float FCurrentParaLine = 0;
    bool FNewParaLine = false;
    float FPrevParaOffset = 0;
    // Every paragraph object made, so that a host holding a retired one gets an exception, not
    // a dangling pointer.
    std::vector<std::unique_ptr<TVLXPara>> FParaObjects;
    // False when Name is listed in NotEmbeddedFonts (exactly).
    bool FontIsEmbedded(const std::string& Name) const;
    // What SetFont has learnt of the installed faces, kept for the document: every page opens
    // with SetFont, and reading a face means listing the installed fonts and reading its file.
    // Whether a face name is installed as TrueType, by name.
    std::unordered_map<std::string, bool> FTrueTypeFaces;
    // The metrics of a face, by face, style and character set (a font object with only its
    // names and metrics filled).
    std::unordered_map<std::string, TVLXFontObj> FFontMetrics;
    // The installed face the TrueType tables of Face in Style are read from, opened once for
    // the document (every page that shows the face embeds it again).
    const TFontHandle& SourceFont(const std::u16string& Face, TFontStyles Style);
    // The glyph table of Face in Style (TTrueTypeTables::CharacterDescription), read once.
    std::shared_ptr<const CDArray> GlyphTable(const std::u16string& Face, TFontStyles Style);
    std::unordered_map<std::u16string, std::unique_ptr<TFontHandle>> FSourceFonts;
    std::unordered_map<std::u16string, std::shared_ptr<const CDArray>> FGlyphTables;
    // Deflated font data and its length before deflating, by what it is made from (a font
    // program by face, style, character set and codes; a character map by its text): pages that
    // show the same glyphs embed the same bytes, which are made and packed once.
    std::unordered_map<std::string, std::pair<std::vector<std::uint8_t>, std::size_t>> FDeflatedFontData;
    // --- end fonts and paragraphs (public part) ---

    // Security state, taken at BeginDoc.
    bool FEncryptionInForce = false;
    TVLXKeyType FCryptKeyTaken = k40;
    int FEncryprtIndex = -1;
    TVLXObjectNumber FEncryprtLink;

private:
    void RequireStarted(const char* What) const;
    void RefuseInProgress(const char* Property) const;
    void MakeDocID();
    void FillInfo(TVLXDictionaryObject* Info, const std::string& Creator);
    void CompleteCatalog();
    void RebuildPageTree();
    // Closes and frees the current page. Neither a canvas that cannot be played nor a font that
    // cannot be written (a damaged face) stops the page's lines or its other fonts from being
    // stored, nor the caller: the first such error waits in FPageFailure and is raised by
    // RaisePageFailure at the end of the public call, once the document is consistent again.
    void CloseCurrentPage();
    void RaisePageFailure();
    std::exception_ptr FPageFailure;
    // SetCurrentPageNum and AddPage without raising a waiting page failure.
    void SwitchToPage(int Value);
    int AppendPage();
    // Unmarks what deleted pages shared with what remains.
    void KeepReachable();
    std::vector<TVLXObject*> FDeleteCandidates;
    std::vector<TVLXObject*> FDeletedPages;

    // --- writer ---
    std::shared_ptr<TTempStore> FTempStore;  // made at the first data that goes there
    void SaveToFile(const std::u16string& FileName);
    void SaveToStream(TStream& Stream);
    struct WriteState;
    int SaveTypeObject(WriteState& W, TVLXObject* Object, bool Nested);
    int SaveArrayObject(WriteState& W, TVLXArrayObject* Object);
    int SaveDictionaryObject(WriteState& W, TVLXDictionaryObject* Object, bool Nested);
    int SaveStreamObject(WriteState& W, TVLXStreamObject* Object);
    std::string ScalarText(WriteState& W, TVLXObject* Object);

    // --- loading and parsing (private part) ---
    // The bytes of FInStream and the read position, during a load.
    struct ParseInput {
        std::string Data;
        std::size_t Pos = 0;
        std::int64_t StreamBytes = 0;  // stream data taken so far, bounded by the input size
        std::int32_t MaxLinkNumber = 0;  // the highest object number a reference named
    };
    ParseInput* FIn = nullptr;
    // The object being read is a linearization parameter dictionary (reset for each object).
    bool IsLinearized = false;
    // Row of FXref for each number and generation (the first row that has it).
    std::unordered_map<std::uint64_t, std::size_t> FXrefIndex;

    // Parser: every reader leaves the position just after what it read and raises on damage.
    [[noreturn]] static void Damaged();
    bool AtInputEnd() const;
    unsigned char NextByte();
    void SkipBlanks();
    std::string LoadDocString();
    std::string LoadBackDocString();
    TVLXObjectType GetObjectType();
    std::unique_ptr<TVLXObject> AddTypeObject(TVLXObjectType Type, TVLXObject* Parent, int Depth);
    std::unique_ptr<TVLXBooleanObject> LoadBooleanObject();
    std::unique_ptr<TVLXNumericObject> LoadNumericObject();
    std::unique_ptr<TVLXStringObject> LoadStringObject();
    std::unique_ptr<TVLXNameObject> LoadNameObject();
    std::unique_ptr<TVLXArrayObject> LoadArrayObject(int Depth);
    std::unique_ptr<TVLXDictionaryObject> LoadDictionaryObject(int Depth);
    std::unique_ptr<TVLXStreamObject> LoadStreamObject(std::unique_ptr<TVLXDictionaryObject> Dict);
    std::unique_ptr<TVLXLink> LoadLinkObject();
    // Reads "number generation obj" and leaves the position after "obj".
    TVLXObjectNumber ReadObjectHeader();
    // The number and generation at the current position; the position is put back.
    TVLXObjectNumber GetObjectNumber();
    // Reads the top-level object at the current position (its header included); nullptr for a
    // linearization parameter dictionary, which is dropped.
    std::unique_ptr<TVLXObject> LoadTopObject(TVLXObjectNumber& Number);
    bool SkipKeyword(const char* Keyword);
    std::int64_t ReadUnsigned();

    // Loader steps.
    std::string LoadDocHeader();
    std::int64_t FindLastXref();
    void LoadXrefArray();
    int LoadObjects();
    void ListExtDictionary(TVLXDictionaryObject* Root);
    // --- end loading and parsing (private part) ---

    // --- page import (private part) ---
    struct CopyFrame;
    // The copy of Source (and everything it reaches) in this document, or nullptr when it is
    // not copied (a page other than the one being copied, a reference naming nothing). A direct
    // copy passes to the caller; an indirect one is owned by IndirectObjects.
    TVLXObject* CopyObject(TVellix& SourceDoc, TVLXObject* Source);
    // One object without its items; a container's items are left to Stack.
    TVLXObject* CopyShallow(TVellix& SourceDoc, TVLXObject* Source, std::vector<CopyFrame>& Stack);
    void CopyItems(TVellix& SourceDoc, std::vector<CopyFrame>& Stack);
    TVLXObject* FindCopy(TVLXObjectNumber Number) const;
    void RecordCopy(TVLXObjectNumber Number, TVLXObject* Copy);
    void ClearCopies();
    // Row of CSArray by source number and generation, so long chains do not cost a linear
    // search per object.
    std::unordered_map<std::uint64_t, std::size_t> FCSIndex;
    // Copies kept from one page copy to the next, so that what pages of one source share is
    // copied once: by the source's FCopySourceId, the source object's number to its copy's.
    std::unordered_map<std::uint64_t, std::unordered_map<std::uint64_t, TVLXObjectNumber>> FKeptCopies;
    // Tells this document apart from every other as a source, also one at the same address.
    std::uint64_t FCopySourceId = NewCopySourceId();
    static std::uint64_t NewCopySourceId();
    TVLXObject* FindKeptCopy(const TVellix& SourceDoc, const TVLXObject* Source) const;
    // --- end page import (private part) ---

    // --- outlines, attachments, actions (private part) ---
    friend class TVLXDocOutlineObject;
    // A fresh root for a new document; the items of an earlier one are dropped.
    void ResetOutlines();
    // EndDoc: the scripts as /OpenAction and /AA of the catalog.
    void CompleteActions();
    // EndDoc: the outline tree as the catalog's /Outlines; frees the items and the root.
    void CompleteOutlines();
    std::unique_ptr<TVLXDocOutlineObject> FOutlineRoot;
    // Every item added, in the order of adding.
    std::vector<std::unique_ptr<TVLXDocOutlineObject>> OutlineEnsemble;
    std::string FastOpen, FastClose, FastWillSave, FastDidSave, FastWillPrint, FastDidPrint;
    // --- end outlines, attachments, actions (private part) ---

    // --- security (encryption at write time) ---
    // Makes the encryption dictionary and the keys (at BeginDoc).
    void EnableEncrypt();
    // True while strings and streams are to be encrypted.
    bool EncryptionInForce() const;
    // The text written for a string of object ObjectNumber, delimiters included.
    std::string CryptString(const TVLXStringObject& S, int ObjectNumber);
    // Encrypts the data of a stream of object ObjectNumber in place.
    void CryptStream(TMemoryStream& Stream, int ObjectNumber);

    std::unordered_map<std::uint64_t, TVLXObject*> FObjectIndex;
    std::unique_ptr<TVLXPage> FCurrentPage;
    std::unique_ptr<TStringList> FNEmbeddedFonts;
    // --- security (private fields) ---
    // Key bytes that are wiped when the component goes.
    struct TSecretKey {
        std::uint8_t Bytes[16] = {};
        TSecretKey() = default;
        TSecretKey(const TSecretKey&) = delete;
        TSecretKey& operator=(const TSecretKey&) = delete;
        ~TSecretKey();
    };
    // Computes OwUsPass, UsPassStr and FCurrentKey for FRevision and ProtectFlags.
    void CreateKeys();
    // Wipes the passwords and the key; called by the destructor.
    void WipeSecrets();
    int FRevision = 2;
    std::int32_t ProtectFlags = 0;
    std::string OwUsPass;
    std::string UsPassStr;
    TSecretKey FCurrentKey;
    // The encryption dictionary this document made (recognised by identity, never by its keys).
    TVLXDictionaryObject* FEncryptDict = nullptr;
    // --- end security (private fields) ---

    bool FAutoLaunch = true;
    bool FShowInfo = true;
    std::string FAuthor = "Vellix Component";
    std::string FKeywords;
    std::string FSubject;
    std::string FTitle = "Vellix PDF Creation Library";
    std::u16string FFileName;
    TPDFVersType FVersion = pdf15;
    std::string FUserPassword;
    std::string FOwnerPassword;
    bool FActivateProtection = false;
    TVLXKeyType FCryptKeyLength = k40;
    TVLXProtectOptions FProtectOptions;
    TVLXPageLayout FPageLayout = plSinglePage;
    TVLXPageMode FPageMode = pmUseNone;
    bool FStandardFontEmulation = true;
    bool FFontEmbedding = true;
    TVLXViewerPreferences FViewerPreferences;
    int FJpegQuality = 100;
    TVLXCompressionMethod FCompression = cmFlateDecode;
    bool FKeepImageAspectRatio = false;
    int FResolution = 72;
    bool FParaAutoAddPage = true;
    TVLXImageCompressionType FImageCompressionType = icFlate;
    TStream* FOutputStream = nullptr;
};

// A number and a name as the writer puts them into the file.
std::string PdfNumberText(float Value);
std::string PdfNameText(const std::string& Value);

// Registers TVellix on the component palette page "Tarnel".
void Register();

}  // namespace vlx
