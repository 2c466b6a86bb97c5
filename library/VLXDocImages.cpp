// The document's image table and the page's image placement.
#include "VLXDoc.h"

#include <cmath>
#include <numbers>

#include "VLXImage.h"

namespace vlx {

namespace {

// The extension of a file name with its point ("" when there is none), as the desktop's
// file-name routine gives it.
std::u16string FileExt(const std::u16string& FileName)
{
    // Separators are searched along with the point, so a point in a folder name is not mistaken
    // for an extension: "scans.v2/page" stops at the slash and gives "", while "page.old.jpg"
    // gives ".jpg".
    const auto Dot = FileName.find_last_of(u".\\/");
    if (Dot == std::u16string::npos || FileName[Dot] != u'.')
        return {};
    return FileName.substr(Dot);
}

}  // namespace

// --- document ----------------------------------------------------------------------------------

void TVellix::SetDocImagearray(int Width, int Height)
{
    // The size goes in the slot the next image will take in XImages, before that image exists. If
    // the add then fails, XImages has not grown and the next add overwrites the same slot, so
    // sizes and images stay in step.
    const std::size_t N = XImages.size();
    if (FSizes.size() < N + 1)
        FSizes.resize(N + 1);
    FSizes[N] = {Width, Height};
}

int TVellix::MapImage(const TGraphic& Image, TVLXImageCompressionType Compression, bool IsMask, int MaskIndex)
{
    RequireStarted("AddImage");
    CheckEnum(Compression, icCCITT42, "image compression");
    if (!FCurrentPage)
        throw Exception("AddImage: there is no current page.");
    std::unique_ptr<TVLXLink> MaskLink;
    if (MaskIndex >= 0) {
        if (MaskIndex > FCurrentImageIndex)
            throw Exception("Incorrect mask index.");
        // The entry's recorded number is matched, not its position. The link needs the mask's
        // object ID, so a mask has to be added before the image that uses it.
        for (const auto& E : XImages)
            if (E.Index == MaskIndex) {
                MaskLink = std::make_unique<TVLXLink>(E.ImageObject->ID);
                break;
            }
    }
    SetDocImagearray(Image.Width(), Image.Height());
    if (!dynamic_cast<const TJPEGImage*>(&Image) && !dynamic_cast<const TBitmap*>(&Image))
        throw Exception("Unsupported image format.");
    const std::string Name = FreeImageName();
    auto Made = std::make_unique<TVLXImage>(Image, ImageCode(Compression), IsMask, std::move(MaskLink), Name, FJpegQuality);
    return RecordImage(std::move(Made), Name, Image.Width(), Image.Height());
}

std::int32_t TVellix::ImageCode(TVLXImageCompressionType Compression)
{
    switch (Compression) {
    case icJpeg: return imJpeg;
    case icCCITT31: return imCCITT31;
    case icCCITT32: return imCCITT32;
    case icCCITT42: return imCCITT42;
    default: return imFlate;
    }
}

// Callers must have checked FCurrentPage. The counter moves only past names already taken, and
// keeps its place between calls: at 0 with Im0 and Im1 taken, it stops at 2 and gives "Im2".
// RecordImage stores that same number, so nothing may change the counter in between.
std::string TVellix::FreeImageName()
{
    std::string Name = "Im" + IntToStr(FCurrentImageIndex);
    while (FCurrentPage->CompareResName(0, Name) >= 0)
        Name = "Im" + IntToStr(++FCurrentImageIndex);
    return Name;
}

// The common end of MapImage and AddImageRows. The result is the image's position in XImages,
// which is what ShowImage expects.
int TVellix::RecordImage(std::unique_ptr<TVLXImage> Made, const std::string& Name, int Width, int Height)
{
    const int N = static_cast<int>(XImages.size());
    FinishStream(*Made);  // before the image joins the document, so a failure adds nothing
    // Ownership passes on here; the list entry keeps only a plain pointer.
    TVLXImage* Img = MakeIndirect(std::move(Made));
    XImages.push_back({FCurrentImageIndex, Name, Img, Width, Height});
    ImageNames.push_back(Name);
    return N;
}

int TVellix::AddImageRows(std::unique_ptr<TVLXImage> Image)
{
    RequireStarted("AddImage");
    if (!FCurrentPage)
        throw Exception("AddImage: there is no current page.");
    const int W = Image->RowsWidth(), H = Image->RowsHeight();
    SetDocImagearray(W, H);
    const std::string Name = FreeImageName();
    Image->Finish(Name);
    return RecordImage(std::move(Image), Name, W, H);
}

int TVellix::AddImage(const TGraphic& Image, TVLXImageCompressionType Compression, bool IsMask, int MaskIndex)
{
    return MapImage(Image, Compression, IsMask, MaskIndex);
}

int TVellix::AddImageFromTIFF(const TBitmap& Image, TVLXImageCompressionType Compression)
{
    return MapImage(Image, Compression, false, -1);
}

int TVellix::AddImageFromFile(const std::u16string& FileName, TVLXImageCompressionType Compression, bool IsMask,
                              int MaskIndex)
{
    // MapImage checks this too, but here a bad value is refused before any file is opened.
    CheckEnum(Compression, icCCITT42, "image compression");
    const std::u16string Ext = FileExt(FileName);
    std::unique_ptr<TGraphic> Loaded;
    // The loader depends on both the compression and the extension: "a.bmp" with icJpeg is read as
    // a bitmap and still passed on for JPEG compression, while any other extension with icJpeg is
    // read as a JPEG.
    if (Compression == icJpeg && Ext != u".bmp") {
        Loaded = std::make_unique<TJPEGImage>();
        Loaded->LoadFromFile(FileName);
    } else if (Compression != icJpeg && Compression != icCCITT31 && Compression != icCCITT32 &&
               Compression != icCCITT42 && Ext == u".jpg") {
        // Deflated as it is decoded, row by row: no decoded copy is held.
        Loaded = std::make_unique<TJPEGImage>();
        Loaded->LoadFromFile(FileName);
    } else {
        Loaded = std::make_unique<TBitmap>();
        Loaded->LoadFromFile(FileName);
    }
    return MapImage(*Loaded, Compression, IsMask, MaskIndex);
}

// --- page --------------------------------------------------------------------------------------

void TVLXPage::ExecuteXObject(const std::string& Name) { SaveToPageStream("/" + Name + " Do"); }

// An image fills the unit square, and the matrix given last acts first: scale, then turn, then
// move. The turn is therefore about the lower left corner. With W 200, H 100, Angle 90 and an
// origin of (50, 60), the corner (1, 0) becomes (200, 0), then (0, 200), then (50, 260).
void TVLXPage::DrawXObjectEx(long double Tx, long double Ty, long double W, long double H, long double Angle,
                             const std::string& Name)
{
    auto F = [](long double V) { return static_cast<float>(V); };
    // Without the save and restore, the matrices would also move whatever is drawn afterwards.
    GStateSave();
    Concat(1, 0, 0, 1, F(Tx), F(Ty));
    if (std::fabs(Angle) > 0.001L) {
        const long double A = Angle * std::numbers::pi_v<long double> / 180;
        Concat(F(std::cos(A)), F(std::sin(A)), F(-std::sin(A)), F(std::cos(A)), 0, 0);
    }
    Concat(F(W), 0, 0, F(H), 0, 0);
    ExecuteXObject(Name);
    GStateRestore();
}

void TVLXPage::ShowImage(int ImageIndex, long double X, long double Y, long double W, long double H,
                         long double Angle)
{
    TVellix& Doc = *FParent;
    if (ImageIndex < 0 || ImageIndex >= static_cast<int>(Doc.XImages.size()))
        throw Exception("Invalid image index.");
    const auto& Entry = Doc.XImages[static_cast<std::size_t>(ImageIndex)];
    // Other pages may share the dictionary: the image is entered into this page's own copy.
    auto* XObj = OwnResourceDict("XObject");
    // The name under which this page knows the image. A loaded page may already use the
    // image's name for an XObject of its own; its earlier content must keep painting that one,
    // so the image takes a free name on this page instead.
    std::string Name;
    // The search is by object ID, not by name, so drawing the same image again on this page reuses
    // its entry.
    for (const auto& Item : XObj->Items)
        if (Item.Value && Item.Value->ObjectType == otLink &&
            static_cast<TVLXLink*>(Item.Value.get())->Value == Entry.ImageObject->ID) {
            Name = Item.Key;
            break;
        }
    if (Name.empty()) {
        Name = Entry.Name;
        // If "Im0" is taken, "Im0_1" is tried, then "Im0_2", until one is free.
        for (int K = 1; XObj->FindValue(Name) >= 0; ++K)
            Name = Entry.Name + "_" + IntToStr(K);
        XObj->AddValue(Name, std::make_unique<TVLXLink>(Entry.ImageObject->ID));
    }

    if (Doc.KeepImageAspectRatio() && ImageIndex < static_cast<int>(Doc.FSizes.size())) {
        const long double W0 = Doc.FSizes[static_cast<std::size_t>(ImageIndex)].width;
        const long double H0 = Doc.FSizes[static_cast<std::size_t>(ImageIndex)].heigh;
        // An image without pixels has no aspect to keep.
        if (W0 > 0 && H0 > 0) {
            // A 400 by 200 image in a 200 by 50 box gives C 0.5 and D 0.25, so W shrinks to 100.
            // In an 800 by 200 box C is 2 and D is 1, so H grows to 400 and the image overruns the
            // box.
            const long double C = W / W0, D = H / H0;
            if (C < 1 && D < 1) {  // fit inside the box
                if (D <= C)
                    W = W0 * D;
                else
                    H = H0 * C;
            } else if (D >= C) {  // cover the box
                W = W0 * D;
            } else {
                H = H0 * C;
            }
        }
    }
    const long double S = Scale();
    // Y is the top edge, and the drawing origin is the bottom one, hence the subtraction. It uses
    // the adjusted H, so an unrotated image keeps its top at Y whatever the aspect rule did.
    DrawXObjectEx(XProjection(static_cast<float>(X)), YProjection(static_cast<float>(Y)) - H * S, W * S, H * S, Angle,
                  Name);
}

}  // namespace vlx
