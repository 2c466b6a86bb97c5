#include "TestSupport.h"

#include <array>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <regex>
#include <spawn.h>
#include <zlib.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vlxtest {

namespace {

// The suite runs a second time under the locale named by VLX_TEST_LOCALE; numbers in the PDF
// must not notice.
struct LocaleSetup {
    LocaleSetup()
    {
        const char* L = std::getenv("VLX_TEST_LOCALE");
        if (L && *L && !std::setlocale(LC_ALL, L)) {
            if (InCI()) {
                std::fprintf(stderr, "locale %s is not installed\n", L);
                std::exit(1);
            }
            std::fprintf(stderr, "locale %s is not installed; running under the C locale\n", L);
        }
    }
};
LocaleSetup TheLocale;

struct TempRoot {
    std::filesystem::path Dir;
    TempRoot()
    {
        std::random_device Rd;
        Dir = std::filesystem::temp_directory_path() /
              ("vellix-tests-" + std::to_string(::getpid()) + "-" + std::to_string(Rd()));
        std::filesystem::create_directories(Dir);
    }
    ~TempRoot()
    {
        std::error_code Ec;
        if (!std::getenv("VLX_KEEP_TEST_FILES"))
            std::filesystem::remove_all(Dir, Ec);
    }
};

TempRoot& Root()
{
    static TempRoot R;
    return R;
}

}  // namespace

bool InCI()
{
    const char* C = std::getenv("CI");
    return C && std::string(C) == "true";
}

ToolResult RunTool(const std::vector<std::string>& Argv)
{
    ToolResult R;
    int Pipe[2];
    if (::pipe(Pipe) != 0)
        return R;
    posix_spawn_file_actions_t A;
    posix_spawn_file_actions_init(&A);
    posix_spawn_file_actions_addopen(&A, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&A, Pipe[1], 1);
    posix_spawn_file_actions_adddup2(&A, Pipe[1], 2);
    posix_spawn_file_actions_addclose(&A, Pipe[0]);
    std::vector<std::string> Copy = Argv;
    std::vector<char*> Args;
    for (auto& S : Copy)
        Args.push_back(S.data());
    Args.push_back(nullptr);
    pid_t Pid = 0;
    const int Rc = posix_spawnp(&Pid, Args[0], &A, nullptr, Args.data(), environ);
    posix_spawn_file_actions_destroy(&A);
    ::close(Pipe[1]);
    if (Rc != 0) {
        ::close(Pipe[0]);
        R.Out = "cannot start " + Argv[0];
        return R;
    }
    std::array<char, 4096> Buf;
    ssize_t N;
    while ((N = ::read(Pipe[0], Buf.data(), Buf.size())) > 0)
        R.Out.append(Buf.data(), static_cast<std::size_t>(N));
    ::close(Pipe[0]);
    int St = 0;
    ::waitpid(Pid, &St, 0);
    R.ExitCode = WIFEXITED(St) ? WEXITSTATUS(St) : 128 + WTERMSIG(St);
    return R;
}

bool ToolAvailable(const std::string& Name)
{
    const char* Path = std::getenv("PATH");
    std::stringstream Ss(Path ? Path : "/usr/bin:/bin");
    std::string Dir;
    while (std::getline(Ss, Dir, ':'))
        if (!Dir.empty() && ::access((Dir + "/" + Name).c_str(), X_OK) == 0)
            return true;
    return false;
}

std::string ExpectMessage(const std::function<void()>& F)
{
    try {
        F();
    } catch (const std::exception& E) {
        return E.what();
    }
    return "(no exception)";
}

std::filesystem::path TempDir() { return Root().Dir; }

std::filesystem::path TempFile(const std::string& Name)
{
    const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string Prefix = Info ? std::string(Info->test_suite_name()) + "." + Info->name() + "." : "";
    for (char& C : Prefix)
        if (C == '/')
            C = '_';
    return Root().Dir / (Prefix + Name);
}

void WriteFile(const std::filesystem::path& P, const std::string& Bytes)
{
    std::ofstream F(P, std::ios::binary);
    F.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

std::string ReadFile(const std::filesystem::path& P)
{
    std::ifstream F(P, std::ios::binary);
    std::stringstream Ss;
    Ss << F.rdbuf();
    return Ss.str();
}

std::filesystem::path FixturePath(const std::string& Name)
{
    return std::filesystem::path(VLX_SOURCE_DIR) / "tests" / "fixtures" / Name;
}

void ExpectQpdfClean(const std::filesystem::path& Pdf)
{
    if (!ToolAvailable("qpdf")) {
        if (InCI())
            ADD_FAILURE() << "required tool missing: qpdf";
        return;
    }
    const auto R = RunTool({"qpdf", "--check", Pdf.string()});
    EXPECT_EQ(R.ExitCode, 0) << "qpdf --check " << Pdf << ":\n" << R.Out;
    EXPECT_EQ(R.Out.find("WARNING"), std::string::npos) << R.Out;
}

void ExpectQpdfCleanBytes(const std::string& Bytes, const std::string& Name)
{
    const auto P = TempFile(Name);
    WriteFile(P, Bytes);
    ExpectQpdfClean(P);
}

std::string PdfToText(const std::filesystem::path& Pdf)
{
    const auto R = RunTool({"pdftotext", "-layout", Pdf.string(), "-"});
    EXPECT_EQ(R.ExitCode, 0) << R.Out;
    return R.Out;
}

std::string QpdfStreamData(const std::filesystem::path& Pdf, int Obj)
{
    const auto R = RunTool({"qpdf", "--show-object=" + std::to_string(Obj), "--filtered-stream-data", Pdf.string()});
    EXPECT_EQ(R.ExitCode, 0) << R.Out;
    return R.Out;
}

std::string Deflate(const std::string& Text)
{
    uLongf N = compressBound(static_cast<uLong>(Text.size()));
    std::string Out(N, '\0');
    compress2(reinterpret_cast<Bytef*>(Out.data()), &N, reinterpret_cast<const Bytef*>(Text.data()),
              static_cast<uLong>(Text.size()), 9);
    Out.resize(N);
    return Out;
}

double ParseNumber(const std::string& Text)
{
    double V = 0;
    std::from_chars(Text.data(), Text.data() + Text.size(), V);
    return V;
}

std::vector<WordBox> PdfWords(const std::filesystem::path& Pdf, int Page)
{
    const std::string P = std::to_string(Page);
    const auto R = RunTool({"pdftotext", "-bbox", "-f", P, "-l", P, Pdf.string(), "-"});
    EXPECT_EQ(R.ExitCode, 0) << R.Out;
    static const std::regex Word(
        R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
    std::vector<WordBox> Out;
    for (auto It = std::sregex_iterator(R.Out.begin(), R.Out.end(), Word); It != std::sregex_iterator(); ++It)
        Out.push_back({(*It)[5], ParseNumber((*It)[1]), ParseNumber((*It)[2]), ParseNumber((*It)[3]), ParseNumber((*It)[4])});
    return Out;
}

GrayImage RenderGray(const std::filesystem::path& Pdf, int Page, int Dpi)
{
    GrayImage Img;
    const auto Base = TempFile("render-" + std::to_string(Page));
    const auto R = RunTool({"pdftoppm", "-gray", "-r", std::to_string(Dpi), "-f", std::to_string(Page), "-l",
                            std::to_string(Page), "-singlefile", Pdf.string(), Base.string()});
    EXPECT_EQ(R.ExitCode, 0) << R.Out;
    const std::string Data = ReadFile(Base.string() + ".pgm");
    // P5 <w> <h> <max>\n<bytes>
    std::istringstream In(Data);
    std::string Magic;
    int Max = 0;
    In >> Magic >> Img.Width >> Img.Height >> Max;
    In.get();
    if (Magic != "P5" || Img.Width <= 0 || Img.Height <= 0) {
        ADD_FAILURE() << "pdftoppm gave no image";
        return Img;
    }
    Img.Pixels.resize(static_cast<std::size_t>(Img.Width) * Img.Height);
    In.read(reinterpret_cast<char*>(Img.Pixels.data()), static_cast<std::streamsize>(Img.Pixels.size()));
    return Img;
}

}  // namespace vlxtest
