// Builds the installers of the end-to-end runs: the stub with a small stored
// payload appended, for one named scenario.
//
// Usage: e2e_payload STUB OUT SCENARIO [LOCATION [PATCH]]
//
//   none        the stub unchanged (no payload at all)
//   garbage     bytes behind the stub that are no container
//   short-head  a HEAD that ends inside its Install caption
//   bad-picture a main picture without the BM signature
//   push        push buttons with Info; PathMode 0, LOCATION as the path field
//   ask         push buttons without Info; PathMode 1, LOCATION offered first
//   pictures    picture buttons with Info, transparent, PathMode 0
//   czech       push buttons with Info, PathMode 0, the caption and the button
//               captions in Czech (Windows-1250): "Čeština pro Maják",
//               "&Instalovat češtinu", "&Ukončit", "Čti mě"
//   czech-ask   the same with PathMode 1
//
// LOCATION is taken from the wide command line and written in Windows-1250,
// so that it may hold Czech letters whatever Wine's code page.
//
// PATCH adds CRC and DATA streams for a game directory that holds
// \Data\a.txt = "hello old world" (kOldText):
//   refuse         the CRC list gives a.txt a wrong size
//   success        a.txt rebuilt to "old new"; \Data\Sub\b.txt made "Fresh"
//   install-error  a.txt rebuilt with a copy past the end of its old copy
//   second-version two game versions: the first ("1.0") as refuse, the
//                  second ("1.1", in EXT) as success
//   disk-full      \big.dat (kBigOld bytes, any content) rebuilt: all of it
//                  copied, then kBigOld bytes of 'N' appended; no CRC list
//   czech          the same as success with Czech names: \Data\Příběh.txt
//                  rebuilt to "old new", \Čeština\Nový.txt made "Fresh"
//   many:N         a.txt listed as in success; N new files \Many\f00000.txt
//                  and on, each a few bytes: a long run of small records
//   five-files     a game of \Data\one.txt "one old", \Data\two.txt "two old",
//                  \Data\four.txt "four old" and \five.txt "five old", all
//                  listed: one.txt rebuilt, two.txt replaced in place, the new
//                  \Big\three.dat written with kThreeBytes bytes of 'T',
//                  four.txt rebuilt, five.txt replaced; with a DONE stream
//   bulk:MIB       no CRC list; \bulk.dat written with MIB MiB of generated
//                  data (random and text-like blocks, about three quarters
//                  compressible), the payload LH5-compressed: for start-up
//                  and memory benchmarks
//
// The pictures are solid colours (see kMain, kInfo, kInst, kKonec) so that the
// driver can tell by one pixel which picture is drawn where.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "build/container_writer.h"
#include "build/patch_stream_writer.h"
#include "build/version_sections.h"
#include "lh5/encode/lh5_encoder.h"
#include "patch/crc.h"
#include "payload/text_cp1250.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kMain = 0x204080;
constexpr uint32_t kInfo = 0x20C020;
constexpr uint32_t kInst = 0xE02020;
constexpr uint32_t kKonec = 0xE0E020;
constexpr uint32_t kKey = 0xFF00FF;  // left out of transparent pictures
constexpr char kOldText[] = "hello old world";
constexpr int32_t kBigOld = 500000;
constexpr size_t kThreeBytes = 2u << 20;

void U8(Bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
void U16(Bytes& b, uint32_t v) {
    U8(b, v);
    U8(b, v >> 8);
}
void U32(Bytes& b, uint32_t v) {
    U16(b, v);
    U16(b, v >> 16);
}
void Str(Bytes& b, const std::string& s) {
    U16(b, static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}
void Rect(Bytes& b, int l, int t, int w, int h) {
    for (int v : {l, t, w, h}) U32(b, static_cast<uint32_t>(v));
}

// A 24-bit bottom-up picture of one colour; with keyColumn its first column
// has the key colour, and so has its bottom-left pixel: a transparent picture
// button leaves out that column (a solid one would vanish entirely).
Bytes Picture(int w, int h, uint32_t rgb, bool keyColumn = false) {
    Bytes b;
    const uint32_t row = (static_cast<uint32_t>(w) * 3 + 3) / 4 * 4;
    U8(b, 'B');
    U8(b, 'M');
    U32(b, 54 + row * static_cast<uint32_t>(h));
    U32(b, 0);
    U32(b, 54);
    U32(b, 40);
    U32(b, static_cast<uint32_t>(w));
    U32(b, static_cast<uint32_t>(h));
    U16(b, 1);
    U16(b, 24);
    for (int i = 0; i < 6; ++i) U32(b, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t c = keyColumn && x == 0 ? kKey : rgb;
            U8(b, c);
            U8(b, c >> 8);
            U8(b, c >> 16);
        }
        for (uint32_t p = static_cast<uint32_t>(w) * 3; p < row; ++p) U8(b, 0);
    }
    return b;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The CRC and DATA streams of one patch scenario; empty when unknown.
void AddPatch(const std::string& patch, std::vector<lh::tool::TContainerEntry>& entries) {
    const std::string old = kOldText;
    const uint32_t crc = lh::Crc32Of(old);
    const auto size = static_cast<int32_t>(old.size());
    lh::TCrcWriter crcList;
    lh::TDataWriter data;
    if (patch.rfind("many:", 0) == 0) {
        crcList.Add("\\Data\\a.txt", size, crc);
        const long count = std::strtol(patch.c_str() + 5, nullptr, 10);
        for (long i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "\\Many\\f%05ld.txt", i);
            data.AddFile(name, 0).AddAppend("file " + std::to_string(i));
        }
    } else if (patch == "czech") {
        // \Data\Příběh.txt and \Čeština\Nový.txt
        const std::string story =
            "\\Data\\P\xF8\xED"
            "b\xEC"
            "h.txt";
        crcList.Add(story, size, crc);
        data.AddFile(story, 0, true).AddCopy(6, 3).AddAppend(" new");
        data.AddFile(
                "\\\xC8"
                "e\x9Atina\\Nov\xFD.txt",
                0)
            .AddAppend("fresh")
            .AddWrite(0, "F");
    } else if (patch == "refuse") {
        crcList.Add("\\Data\\a.txt", size + 1, crc);
        data.AddFile("\\Data\\a.txt", 0).AddAppend("changed");
    } else if (patch == "success") {
        crcList.Add("\\Data\\a.txt", size, crc);
        data.AddFile("\\Data\\a.txt", 0, true).AddCopy(6, 3).AddAppend(" new");
        data.AddFile("\\Data\\Sub\\b.txt", 0).AddAppend("fresh").AddWrite(0, "F");
    } else if (patch == "disk-full") {
        data.AddFile("\\big.dat", 0, true)
            .AddCopy(0, kBigOld)
            .AddAppend(std::string(static_cast<size_t>(kBigOld), 'N'));
        entries.push_back({"DATA", data.Bytes()});
        return;
    } else if (patch == "five-files") {
        const std::pair<const char*, const char*> files[] = {{"\\Data\\one.txt", "one old"},
                                                             {"\\Data\\two.txt", "two old"},
                                                             {"\\Data\\four.txt", "four old"},
                                                             {"\\five.txt", "five old"}};
        for (const auto& [name, text] : files) {
            crcList.Add(name, static_cast<int32_t>(std::string(text).size()), lh::Crc32Of(text));
        }
        const std::string three(kThreeBytes, 'T');
        data.AddFile("\\Data\\one.txt", 0, true).AddCopy(0, 4).AddAppend("new");
        data.AddFile("\\Data\\two.txt", 7).AddWrite(0, "two new");
        data.AddFile("\\Big\\three.dat", 0).AddAppend(three);
        data.AddFile("\\Data\\four.txt", 0, true).AddCopy(0, 5).AddAppend("new");
        data.AddFile("\\five.txt", 8).AddWrite(0, "five new");
        lh::TCrcWriter done;
        const std::pair<const char*, std::string> patched[] = {{"\\Big\\three.dat", three},
                                                               {"\\Data\\four.txt", "four new"},
                                                               {"\\Data\\one.txt", "one new"},
                                                               {"\\Data\\two.txt", "two new"},
                                                               {"\\five.txt", "five new"}};
        for (const auto& [name, text] : patched) {
            done.Add(name, static_cast<int32_t>(text.size()), lh::Crc32Of(text));
        }
        entries.push_back({"CRC", crcList.Bytes()});
        entries.push_back({"DATA", data.Bytes()});
        entries.push_back({"DONE", done.Bytes()});
        return;
    } else if (patch == "second-version") {
        lh::TCrcWriter firstCrc;
        lh::TDataWriter firstData;
        firstCrc.Add("\\Data\\a.txt", size + 1, crc);
        firstData.AddFile("\\Data\\a.txt", 0).AddAppend("changed");
        crcList.Add("\\Data\\a.txt", size, crc);
        data.AddFile("\\Data\\a.txt", 0, true).AddCopy(6, 3).AddAppend(" new");
        data.AddFile("\\Data\\Sub\\b.txt", 0).AddAppend("fresh").AddWrite(0, "F");
        const Bytes crcs[2] = {firstCrc.Bytes(), crcList.Bytes()};
        const Bytes datas[2] = {firstData.Bytes(), data.Bytes()};
        const Bytes none;
        std::vector<std::unique_ptr<lh::tool::TDataSource>> sources;
        std::vector<lh::tool::TVersionInput> versions;
        for (size_t k = 0; k < 2; ++k) {
            lh::tool::TVersionInput v;
            v.name = k == 0 ? "1.0" : "1.1";
            v.crc =
                sources.emplace_back(std::make_unique<lh::tool::TSpanDataSource>(crcs[k])).get();
            v.data =
                sources.emplace_back(std::make_unique<lh::tool::TSpanDataSource>(datas[k])).get();
            v.done = sources.emplace_back(std::make_unique<lh::tool::TSpanDataSource>(none)).get();
            versions.push_back(v);
        }
        const lh::tool::TVersionSections sections(versions);
        Bytes ext;
        lh::tool::TVectorSink sink(ext);
        lh::tool::WriteExtSections(sections.Parts(), sink);
        entries.push_back({"CRC", crcs[0]});
        entries.push_back({"DATA", datas[0]});
        entries.push_back({"EXT", ext});
        return;
    } else if (patch == "install-error") {
        crcList.Add("\\Data\\a.txt", size, crc);
        data.AddFile("\\Data\\a.txt", 0, true).AddCopy(6, 100).AddAppend(" new");
    } else {
        return;
    }
    entries.push_back({"CRC", crcList.Bytes()});
    entries.push_back({"DATA", data.Bytes()});
}

// Blocks of 64 KiB: five in eight random, the others text-like words. The
// same bytes on every run.
Bytes BulkData(size_t size) {
    static const char* const kWords[] = {"castle ",   "dragon ", "sword ", "the ",  "of ",
                                         "village ",  "quest ",  "gold ",  "and ",  "night ",
                                         "tower\r\n", "magic ",  "a ",     "hero ", "river "};
    Bytes b;
    b.reserve(size);
    uint32_t x = 2463534242u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (size_t block = 0; b.size() < size; ++block) {
        const size_t end = std::min(size, b.size() + 65536);
        if (block % 8 < 5) {
            while (b.size() < end) b.push_back(static_cast<uint8_t>(next() >> 24));
        } else {
            while (b.size() < end) {
                for (const char* w = kWords[next() % 15]; *w != 0 && b.size() < end; ++w)
                    b.push_back(static_cast<uint8_t>(*w));
            }
        }
    }
    return b;
}

Bytes Head(const std::string& scenario, const std::string& location) {
    Bytes b;
    const bool pictures = scenario == "pictures";
    const bool czech = scenario.rfind("czech", 0) == 0;
    const bool ask = scenario == "ask" || scenario == "czech-ask";
    const bool showInfo = scenario != "ask";
    U16(b, ask ? 1 : 0);
    // "Čeština pro Maják"
    Str(b, czech ? "\xC8"
                   "e\x9Atina pro Maj\xE1k"
                 : "Test installer");
    if (scenario == "bad-picture") {
        Bytes p = Picture(8, 8, kMain);
        p[1] = 'X';
        b.insert(b.end(), p.begin(), p.end());
        return b;
    }
    const Bytes main = Picture(300, 200, kMain);
    b.insert(b.end(), main.begin(), main.end());
    Str(b, location);
    U8(b, showInfo ? 255 : 0);
    U8(b, pictures ? 1 : 0);
    if (scenario == "short-head") {
        U16(b, 40);
        b.push_back('x');
        return b;
    }
    // "&Instalovat češtinu", "&Ukončit", "Čti mě"
    Str(b, czech ? "&Instalovat \xE8"
                   "e\x9Atinu"
                 : "&Instalovat");
    Rect(b, 20, 150, czech ? 120 : 90, 25);
    Str(b, czech ? "&Ukon\xE8it" : "&Konec");
    Rect(b, pictures ? 60 : czech ? 215 : 190, pictures ? 160 : 150, czech ? 75 : 90, 25);
    if (showInfo) {
        Str(b, czech ? "\xC8ti m\xEC" : "Info");
        Rect(b, pictures ? 20 : czech ? 145 : 115, pictures ? 110 : 150, czech ? 65 : 70, 25);
    }
    if (pictures) {
        // Install at 20,150 and Exit at 60,160 overlap; Info at 20,110 and
        // Install overlap too.
        for (const Bytes& p : {Picture(60, 45, kInfo, true), Picture(60, 30, kInst, true),
                               Picture(60, 30, kKonec, true)}) {
            b.insert(b.end(), p.begin(), p.end());
        }
        U8(b, 1);
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: e2e_payload STUB OUT SCENARIO [LOCATION [PATCH]]\n");
        return 2;
    }
    const std::string scenario = argv[3];
    std::string location;
    if (argc > 4) {
        int count = 0;
        wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
        if (wide == nullptr || count <= 4) return 2;
        const std::wstring text = wide[4];
        LocalFree(wide);
        std::string utf8(static_cast<size_t>(text.size()) * 3, '\0');
        utf8.resize(static_cast<size_t>(
            WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                                static_cast<int>(utf8.size()), nullptr, nullptr)));
        const std::optional<std::string> cp1250 = lh::Utf8ToCp1250(utf8);
        if (!cp1250) {
            std::fprintf(stderr, "the location has no Windows-1250 form\n");
            return 2;
        }
        location = *cp1250;
    }
    const std::string patch = argc > 5 ? argv[5] : "";
    Bytes out = ReadFile(argv[1]);
    if (out.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    if (scenario == "garbage") {
        for (int i = 0; i < 64; ++i) U8(out, static_cast<uint32_t>(i * 7));
    } else if (scenario != "none") {
        std::vector<lh::tool::TContainerEntry> entries{{"HEAD", Head(scenario, location)}};
        Bytes payload;
        if (patch.rfind("bulk:", 0) == 0) {
            const size_t size = std::strtoul(patch.c_str() + 5, nullptr, 10) << 20;
            lh::TDataWriter data;
            data.AddFile("\\bulk.dat", 0).AddWrite(0, BulkData(size));
            entries.push_back({"DATA", data.Bytes()});
            const Bytes container = lh::tool::WriteContainer(entries);
            lh::TLh5Options options;
            options.level = lh::TLh5Level::kFast;
            payload = lh::tool::WriteCompressedPayload(
                container.size(), lh::EncodeLh5(container.data(), container.size(), options));
            std::printf("container %zu bytes, payload %zu bytes\n", container.size(),
                        payload.size());
        } else {
            AddPatch(patch, entries);
            payload = lh::tool::WriteStoredPayload(lh::tool::WriteContainer(entries));
        }
        out.insert(out.end(), payload.begin(), payload.end());
    }
    std::ofstream file(argv[2], std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return file ? 0 : 1;
}
