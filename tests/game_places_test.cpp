// The places the installer looks for the game: HEAD's location split into
// key path and value name, the REGL section as the builder writes it and the
// installer reads it back, and the order of the lookups, played against a
// registry held in a map.
#include "payload/game_places.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "base/corrupt_file.h"
#include "build/head_writer.h"

namespace lh {
namespace {

using TBytes = std::vector<uint8_t>;
using LM = TRegistryRoot;
using V = TRegistryView;

TGamePlaces TwoPlaces() {
    TGamePlaces places;
    places.askWhenMissing = true;
    places.offeredDirectory = "C:\\Hry\\Maj\xE1k";  // Windows-1250 "Maják"
    places.places = {{LM::LocalMachine, "SOFTWARE\\GOG.com\\Games\\1", "path"},
                     {LM::CurrentUser, "Software\\Valve\\Steam", ""}};
    return places;
}

TEST(GamePlaces, SectionRoundTrip) {
    const TGamePlaces in = TwoPlaces();
    const TBytes body = tool::WriteGamePlaces(in);
    const TGamePlaces out = ParseGamePlaces(body);
    EXPECT_TRUE(out.askWhenMissing);
    EXPECT_EQ(out.offeredDirectory, in.offeredDirectory);
    ASSERT_EQ(out.places.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(out.places[i].root, in.places[i].root);
        EXPECT_EQ(out.places[i].keyPath, in.places[i].keyPath);
        EXPECT_EQ(out.places[i].valueName, in.places[i].valueName);
    }
    // The layout: flags, the offered directory, the count, root and two
    // counted strings per place.
    EXPECT_EQ(body[0], kAskWhenMissingFlag);
    EXPECT_EQ(body[1], in.offeredDirectory.size());
    EXPECT_EQ(body[3 + in.offeredDirectory.size()], 2);
    EXPECT_EQ(body[5 + in.offeredDirectory.size()], 1);  // HKLM

    // Found among other sections of the EXT stream, and bytes behind the
    // last field (a later addition) are ignored.
    TBytes longer = body;
    longer.push_back(0x77);
    TBytes ext;
    AppendExtSection(ext, MakeExtTag("ZZZZ"), TBytes{1, 2});
    AppendExtSection(ext, kGamePlacesTag, longer);
    const std::optional<TGamePlaces> found = FindGamePlaces(ParseExtSections(ext));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->places.size(), 2u);
    EXPECT_FALSE(FindGamePlaces(ParseExtSections(TBytes{})).has_value());
}

TEST(GamePlaces, DamagedSectionIsCorrupt) {
    const TBytes body = tool::WriteGamePlaces(TwoPlaces());
    for (size_t cut = 0; cut < body.size(); ++cut) {
        EXPECT_THROW(ParseGamePlaces(std::span<const uint8_t>(body.data(), cut)), ECorruptFile)
            << "cut at " << cut;
    }
    TBytes badRoot = body;
    badRoot[5 + TwoPlaces().offeredDirectory.size()] = 3;
    try {
        ParseGamePlaces(badRoot);
        ADD_FAILURE() << "an unknown root was accepted";
    } catch (const ECorruptFile& e) {
        EXPECT_NE(e.Detail().find("unknown root"), std::string::npos) << e.Detail();
    }
}

// A registry of (root, view, key, value) -> data. A 32-bit installer's own
// view is the 32-bit one; a value of the wrong type under HEAD's location
// throws, as the installer's lookup does.
struct TAsked {
    LM root;
    V view;
    std::string keyPath;
    bool fromHead;
};

struct TFakeRegistry {
    std::map<std::tuple<LM, V, std::string, std::string>, std::wstring> values;
    std::vector<TAsked> asked;

    std::wstring Read(const TRegistryRead& r) {
        asked.push_back({r.root, r.view, std::string(r.keyPath), r.fromHead});
        const V view = r.view == V::Own ? V::Bits32 : r.view;
        const auto it =
            values.find({r.root, view, std::string(r.keyPath), std::string(r.valueName)});
        if (it == values.end()) return {};
        if (r.fromHead && it->second == L"<dword>") throw std::runtime_error("Invalid data type");
        return it->second;
    }
};

TEST(GamePlaces, LookupOrder) {
    TFakeRegistry registry;
    const auto read = [&](const TRegistryRead& r) { return registry.Read(r); };
    EXPECT_EQ(FirstRegistryValue(TwoPlaces().places, "Software\\Head", "Dir", read), L"");
    const std::vector<TAsked>& reads = registry.asked;
    struct TExpected {
        LM root;
        V view;
        const char* key;
        bool fromHead;
    };
    const TExpected expected[] = {
        {LM::LocalMachine, V::Bits32, "SOFTWARE\\GOG.com\\Games\\1", false},
        {LM::LocalMachine, V::Bits64, "SOFTWARE\\GOG.com\\Games\\1", false},
        {LM::CurrentUser, V::Bits32, "Software\\Valve\\Steam", false},
        {LM::CurrentUser, V::Bits64, "Software\\Valve\\Steam", false},
        {LM::LocalMachine, V::Own, "Software\\Head", true},
        {LM::CurrentUser, V::Own, "Software\\Head", true},
    };
    ASSERT_EQ(reads.size(), std::size(expected));
    for (size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reads[i].root, expected[i].root);
        EXPECT_EQ(reads[i].view, expected[i].view);
        EXPECT_EQ(reads[i].keyPath, expected[i].key);
        EXPECT_EQ(reads[i].fromHead, expected[i].fromHead);
    }
    // Without places: HEAD's location alone, as before.
    registry.asked.clear();
    FirstRegistryValue({}, "K", "V", read);
    ASSERT_EQ(registry.asked.size(), 2u);
    EXPECT_TRUE(registry.asked[0].fromHead);
}

TEST(GamePlaces, FirstValueFoundWins) {
    const std::vector<TRegistryPlace> places = TwoPlaces().places;
    const std::string gog = "SOFTWARE\\GOG.com\\Games\\1", steam = "Software\\Valve\\Steam";
    struct TCase {
        const char* what;
        std::map<std::tuple<LM, V, std::string, std::string>, std::wstring> values;
        const wchar_t* found;
        size_t reads;  // how many reads the lookup took
    };
    const TCase cases[] = {
        {"nothing anywhere", {}, L"", 6},
        {"the first place, 32-bit view",
         {{{LM::LocalMachine, V::Bits32, gog, "path"}, L"C:\\A"}},
         L"C:\\A",
         1},
        {"the first place, only in the 64-bit view",
         {{{LM::LocalMachine, V::Bits64, gog, "path"}, L"C:\\B"}},
         L"C:\\B",
         2},
        {"the second place before HEAD's",
         {{{LM::CurrentUser, V::Bits64, steam, ""}, L"C:\\C"},
          {{LM::LocalMachine, V::Bits32, "Software\\Head", "Dir"}, L"C:\\Head"}},
         L"C:\\C",
         4},
        {"an empty value counts as none",
         {{{LM::LocalMachine, V::Bits32, gog, "path"}, L""},
          {{LM::CurrentUser, V::Bits32, steam, ""}, L"C:\\D"}},
         L"C:\\D",
         3},
        {"HEAD's location under HKCU last",
         {{{LM::CurrentUser, V::Bits32, "Software\\Head", "Dir"}, L"C:\\E"}},
         L"C:\\E",
         6},
        {"a value in another key or under another root is not taken",
         {{{LM::CurrentUser, V::Bits32, gog, "path"}, L"C:\\X"},
          {{LM::LocalMachine, V::Bits32, steam, "path"}, L"C:\\Y"}},
         L"",
         6},
    };
    for (const TCase& c : cases) {
        TFakeRegistry registry{c.values, {}};
        const std::wstring found =
            FirstRegistryValue(places, "Software\\Head", "Dir",
                               [&](const TRegistryRead& r) { return registry.Read(r); });
        EXPECT_EQ(found, c.found) << c.what;
        EXPECT_EQ(registry.asked.size(), c.reads) << c.what;
    }

    // HEAD's value of the wrong type ends the lookup with its error, after
    // the places found nothing; HKCU is not read.
    TFakeRegistry registry{{{{LM::LocalMachine, V::Bits32, "Software\\Head", "Dir"}, L"<dword>"},
                            {{LM::CurrentUser, V::Bits32, "Software\\Head", "Dir"}, L"C:\\F"}},
                           {}};
    EXPECT_THROW(FirstRegistryValue(places, "Software\\Head", "Dir",
                                    [&](const TRegistryRead& r) { return registry.Read(r); }),
                 std::runtime_error);
    EXPECT_EQ(registry.asked.size(), 5u);
}

TEST(RegistryLocation, SplitsAtTheLastBackslash) {
    const std::string longName(300, 'N');
    struct TCase {
        std::string location;
        std::string keyPath;
        std::string valueName;
    };
    const TCase cases[] = {
        {"Software\\Firm\\Game\\Path", "Software\\Firm\\Game", "Path"},
        {"\\Software\\Game\\Path", "\\Software\\Game", "Path"},  // ReadRegString drops the first
        {"Software\\Game\\", "Software\\Game", ""},              // the key's unnamed value
        {"Path", "", "Path"},                                    // a value of the root key
        {"", "", ""},
        // The value name keeps its first 255 characters.
        {"Game\\" + longName + "TAIL", "Game", longName.substr(0, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const TRegistryLocation where = SplitRegistryLocation(c.location);
        EXPECT_EQ(where.keyPath, c.keyPath);
        EXPECT_EQ(where.valueName, c.valueName);
    }
}

}  // namespace
}  // namespace lh
