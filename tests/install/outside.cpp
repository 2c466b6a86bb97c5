// Built against the installed library only.
#include <vellix/vellix.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const std::string Dir = argc > 1 ? argv[1] : ".";
    try {
        vlx::TVellix Doc(nullptr);
        Doc.SetAutoLaunch(false);
        Doc.SetFileName(vlx::Utf8ToUtf16(Dir + "/file.pdf"));
        Doc.SetTitle("Outside title");
        Doc.SetAuthor("Outside author");
        Doc.SetSubject("Outside subject");
        Doc.BeginDoc();
        Doc.AddPage();
        Doc.AddPage();
        Doc.DeletePage(1);
        Doc.CurrentPage()->Rectangle(10, 10, 100, 100);
        Doc.CurrentPage()->Stroke();
        Doc.EndDoc();

        vlx::TMemoryStream Mem;
        vlx::TVellix Second(nullptr);
        Second.SetAutoLaunch(false);
        Second.SetOutputStream(&Mem);
        Second.BeginDoc();
        Second.AddPage();
        Second.EndDoc();
        Mem.SaveToFile(vlx::Utf8ToUtf16(Dir + "/stream.pdf"));
    } catch (const vlx::Exception& E) {
        std::fprintf(stderr, "%s\n", E.what());
        return 1;
    }
    return 0;
}
