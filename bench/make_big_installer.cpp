// Writes an installer with a payload of any size the format allows, without
// holding it: the stub's bytes, then a payload whose container is the HEAD of
// another installer and a DATA stream that makes \bulk.dat of MIB MiB
// (append records of 1 MiB of text-like bytes), LH5-compressed as it is
// written (fast level) or stored. Not a test: the installers that
// scripts/bench-payload-size.sh measures.
//
// Usage: make_big_installer STUB HEAD_INSTALLER MIB OUT [stored]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "build/build_files.h"
#include "build/container_writer.h"
#include "build/patch_stream_writer.h"
#include "lh5/encode/lh5_encoder.h"
#include "payload/container.h"
#include "toolbase/installer_file.h"

namespace {

class TFileSink final : public lh::tool::TByteSink {
public:
    explicit TFileSink(std::ofstream& out) : out_(out) {}
    void Write(const uint8_t* data, size_t size) override {
        out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

private:
    std::ofstream& out_;
};

class TEncoderSink final : public lh::tool::TByteSink {
public:
    explicit TEncoderSink(lh::TLh5StreamEncoder& encoder) : encoder_(encoder) {}
    void Write(const uint8_t* data, size_t size) override { encoder_.Write(data, size); }

private:
    lh::TLh5StreamEncoder& encoder_;
};

// Words and runs, about 3:1 for LH5, as a game's text and audio mixed.
void Fill(std::vector<uint8_t>& piece, uint32_t& x) {
    static const char* const kWords[] = {"castle ",  "dragon ", "sword ", "the ",      "of ",
                                         "village ", "quest ",  "gold ",  "tower\r\n", "hero "};
    size_t at = 0;
    while (at < piece.size()) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        if (x % 4 == 0) {
            piece[at++] = static_cast<uint8_t>(x >> 8);
            continue;
        }
        for (const char* w = kWords[x % 10]; *w != 0 && at < piece.size(); ++w)
            piece[at++] = static_cast<uint8_t>(*w);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: make_big_installer STUB HEAD_INSTALLER MIB OUT [stored]\n";
        return 2;
    }
    const bool stored = argc > 5 && std::string(argv[5]) == "stored";
    const uint64_t mib = std::strtoull(argv[3], nullptr, 10);
    std::vector<uint8_t> head;
    {
        const lh::tool::TInstaller source = lh::tool::OpenInstaller(argv[2]);
        lh::TMemoryStream stream;
        source.streams.GetStream("HEAD", stream);
        head = stream.Bytes();
    }
    constexpr size_t kPiece = 1u << 20;
    const std::string name = "\\bulk.dat";
    const uint64_t dataSize = 4 + (2 + name.size() + 5) + mib * (6 + kPiece);
    const std::vector<lh::tool::TContainerPart> parts = {
        {"HEAD", head.size(), [&head](lh::tool::TByteSink& out) { out.Write(head); }},
        {"DATA", dataSize, [&](lh::tool::TByteSink& out) {
             lh::PutCopyTotal(out, 0);
             lh::PutFileRecord(out, name, 0, 0);
             std::vector<uint8_t> piece(kPiece);
             uint32_t x = 2463534242u;
             for (uint64_t i = 0; i < mib; ++i) {
                 Fill(piece, x);
                 lh::PutAppendRecord(out, piece);
             }
         }}};
    const uint64_t containerSize = lh::tool::ContainerSize(parts);

    std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
    {
        std::ifstream stub(argv[1], std::ios::binary);
        out << stub.rdbuf();
    }
    TFileSink file(out);
    if (stored) {
        const uint8_t flag = 0;
        file.Write(&flag, 1);
        lh::tool::WriteContainer(parts, file);
    } else {
        uint8_t front[5] = {lh::kCompressedFlag};
        lh::StoreU32(front + 1, static_cast<uint32_t>(containerSize));
        file.Write(front, sizeof front);
        lh::TLh5Options options;
        options.level = lh::TLh5Level::kFast;
        options.threads = 4;
        lh::TLh5StreamEncoder encoder(
            containerSize, [&file](const uint8_t* data, size_t size) { file.Write(data, size); },
            options);
        TEncoderSink sink(encoder);
        lh::tool::WriteContainer(parts, sink);
        encoder.Finish();
    }
    out.close();
    std::printf("container %llu bytes\n", static_cast<unsigned long long>(containerSize));
    return out ? 0 : 1;
}
