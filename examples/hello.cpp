// The smallest document: two pages with a few lines, written to a file.
// Build outside the tree: g++ -std=c++20 hello.cpp $(pkg-config --cflags --libs vellix)
#include <vellix/vellix.h>

#include <cstdio>

int main()
{
    try {
        vlx::TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);  // don't open the file with the desktop's viewer
        Doc.SetFileName(u"hello.pdf");
        Doc.SetTitle("Hello");
        Doc.SetAuthor("Vellix example");
        Doc.BeginDoc();
        vlx::TVLXPage* Page = Doc.CurrentPage();  // coordinates from the top-left, in points
        Page->SetLineWidth(3);
        Page->Rectangle(50, 50, 200, 100);
        Page->Stroke();
        Doc.AddPage();
        Doc.CurrentPage()->Circle(300, 400, 80);
        Doc.CurrentPage()->Fill();
        Doc.EndDoc();
    } catch (const vlx::Exception& E) {
        std::fprintf(stderr, "hello: %s\n", E.what());
        return 1;
    }
    return 0;
}
