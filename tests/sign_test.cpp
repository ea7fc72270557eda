// Signed installers: signing with osslsigncode keeps the payload where the
// installer looks for it, the signature verifies, and lhpatch inspect reports
// the certificate table. Skipped where osslsigncode or openssl is missing.
#include "build/sign.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "build/container_writer.h"
#include "payload/container.h"
#include "payload/pe_image.h"
#include "payload_builder.h"
#include "temp_dir.h"
#include "tool/tool_main.h"
#include "toolbase/installer_file.h"

namespace lh::tool {
namespace {

// An entry's bytes, to compare and print.
std::vector<uint8_t> Data(const TLumStreams::TEntry& entry) {
    // Copying through iterators gives a plain vector, which EXPECT_EQ can compare with a kStreams
    // entry and print on a mismatch, whatever container the entry itself uses.
    return std::vector<uint8_t>(entry.data.begin(), entry.data.end());
}

using test::TBytes;

// Google Test builds a new fixture object for each test, so the directory object, the key pair and
// the captured output are not shared between tests.
class Signing : public ::testing::Test {
protected:
    // A skip or a failed assertion here returns from SetUp and keeps the test body from running,
    // so the bodies can rely on both programs and on key and cert.
    void SetUp() override {
        // Only whether the program could be launched counts; its exit code is not looked at.
        if (!RunProgram({"osslsigncode", "--version"}).started)
            GTEST_SKIP() << "osslsigncode is not installed";
        if (!RunProgram({"openssl", "version"}).started) GTEST_SKIP() << "openssl is not installed";
        key = dir.Game("/key.pem");
        cert = dir.Game("/cert.pem");
        // A throw-away key and a self-signed certificate.
        const TProgramRun made =
            RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-days", "2", "-subj", "/CN=lhpatch test"});
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }

    // An image that signing tools accept (16 data directories) with a payload.
    std::string WriteInstaller(const std::string& name, const TBytes& payload) {
        // The certificate table is one of the data directories (index 4), so a signer needs the
        // header to have room for that entry. This layout makes an image of 0xA00 bytes, and the
        // tests below use that number as the payload's start.
        test::TPeLayout layout = test::ConsecutiveSections(0x80, 3);
        layout.dataDirectoryCount = 16;
        const TBytes file = test::Concat(test::BuildPeImage(layout), payload);
        const std::string path = dir.Game("/" + name);
        // The stream is closed when the function returns, so the bytes are on disk before a caller
        // hands the path to another program.
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(file.data()),
                static_cast<std::streamsize>(file.size()));
        return path;
    }

    // Runs the tool inside the test process and returns its exit code. The argv pointers borrow
    // from args, which outlives the call.
    int Run(const std::vector<std::string>& args) {
        std::vector<const char*> argv{"lhpatch"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        // Both streams are emptied first, so a check after Run sees the text of the latest run
        // only.
        out.str("");
        err.str("");
        return RunTool(static_cast<int>(argv.size()), argv.data(), out, err);
    }

    test::TTempDir dir;
    std::string key, cert;
    std::ostringstream out, err;
};

// The set covers an empty stream and one with embedded zero bytes. DATA stands at index 2, which
// the loading test uses to compare it after signing.
const std::vector<TContainerEntry> kStreams = {
    {"HEAD", {1, 2, 3}}, {"CRC", {}}, {"DATA", {0, 0, 0, 0, 2, 0, '\\', 'a', 0, 0, 0, 0, 0}}};

TEST_F(Signing, ASignedInstallerStillLoadsItsPayload) {
    const TBytes container = WriteContainer(kStreams);
    // The same container is wrapped in two ways, so signing is checked against both payload forms.
    // The compressed form is also given the container's unpacked size.
    const struct {
        const char* what;
        TBytes payload;
    } cases[] = {
        {"stored", WriteStoredPayload(container)},
        {"compressed", WriteCompressedPayload(container.size(), test::EncodeLiteralLh5(container))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Blanks, quotes and shell characters in the name: no shell sees it.
        const std::string path =
            WriteInstaller(std::string("set up; $(") + c.what + ") 'x'.exe", c.payload);
        // The image takes up the first 0xA00 bytes, so this is the file's length before signing
        // and the lowest offset the certificate table may have.
        const uint64_t payloadEnd = 0xA00 + c.payload.size();
        // The installer is signed in place: everything below reads the same path again.
        SignInstaller(path, key, cert, {});
        // The certificate is self-signed, so it serves as its own root. Without -CAfile the chain
        // would end in an unknown issuer.
        const TProgramRun verified =
            RunProgram({"osslsigncode", "verify", "-CAfile", cert, "-in", path});
        EXPECT_EQ(verified.exitCode, 0) << verified.output;

        // The installer's own way: from the payload start to the end of the file.
        const TBytes file = test::ReadWholeFile(path);
        TMemoryStream exe;
        exe.WriteBuffer(file.data(), file.size());
        exe.SetPosition(0);
        // No seek stands between this call and LoadFromStream, which reads from where
        // LocatePayload leaves the stream. A seek added here would break the load.
        ASSERT_EQ(LocatePayload(exe), 0xA00);
        TLumStreams streams;
        streams.LoadFromStream(exe);
        ASSERT_EQ(streams.Count(), 3);
        EXPECT_EQ(Data(streams.Entries()[2]), kStreams[2].data);

        // Loading has moved the position, so the stream is rewound before the headers are read
        // again.
        exe.SetPosition(0);
        const auto table = FindCertificateTable(exe);
        ASSERT_TRUE(table.has_value());
        EXPECT_TRUE(table->inFile);
        // The table must run exactly to the end of the file, with nothing behind it.
        EXPECT_EQ(table->offset + table->size, file.size());
        // The table starts on an 8-byte boundary right behind the payload.
        EXPECT_GE(table->offset, payloadEnd);
        // Padding is at most 7 bytes. A payload ending at 2601 puts the table at 2608, while one
        // ending at 2600 needs no padding.
        EXPECT_LT(table->offset, payloadEnd + 8);

        ASSERT_EQ(Run({"inspect", path}), kExitOk) << err.str();
        EXPECT_NE(out.str().find("signature:         signed, certificate table at " +
                                 std::to_string(table->offset) + " (" + Hex(table->offset) + "), " +
                                 std::to_string(table->size) + " bytes\n"),
                  std::string::npos)
            << out.str();
        // The reported size runs from the payload start to the table, so it includes the padding
        // bytes and can exceed c.payload.size() by up to 7.
        EXPECT_NE(out.str().find("stored size:       " + std::to_string(table->offset - 0xA00) +
                                 " bytes"),
                  std::string::npos)
            << out.str();
        ASSERT_EQ(Run({"inspect", "--json", path}), kExitOk) << err.str();
        EXPECT_NE(out.str().find("\"signed\":true,\"certificate_table\":{\"offset\":" +
                                 std::to_string(table->offset) +
                                 ",\"size\":" + std::to_string(table->size) +
                                 ",\"in_file\":true,\"behind_payload\":true}"),
                  std::string::npos)
            << out.str();
    }
}

TEST_F(Signing, SigningBeforeThePayloadIsAppendedIsExplained) {
    // With an empty payload the file is the bare image and ends at 0xA00. That is already a
    // multiple of 8, so the table lands at 2560, the very offset where a payload is expected.
    const std::string path = WriteInstaller("plain.exe", {});
    // Sign the bare image, then append the payload: the certificate table
    // lies where the installer looks for its payload, which it finds corrupt.
    const std::string bare = dir.Game("/bare.exe");
    const TProgramRun run = RunProgram(
        {"osslsigncode", "sign", "-certs", cert, "-key", key, "-in", path, "-out", bare});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    {
        // The inner scope closes the stream, so the appended bytes are written out before inspect
        // opens the file.
        std::ofstream f(bare, std::ios::binary | std::ios::app);
        const TBytes payload = WriteStoredPayload(WriteContainer(kStreams));
        f.write(reinterpret_cast<const char*>(payload.data()),
                static_cast<std::streamsize>(payload.size()));
    }
    ASSERT_EQ(Run({"inspect", bare}), kExitFailure);
    EXPECT_NE(err.str().find("corrupt payload at file offset 2560 (0xa00)"), std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find("signed before its payload was appended"), std::string::npos)
        << err.str();
}

TEST_F(Signing, FailuresLeaveTheInstallerAsItWas) {
    const std::string path =
        WriteInstaller("setup.exe", WriteStoredPayload(WriteContainer(kStreams)));
    // This snapshot is compared once, after all three failed attempts, so a change made by any of
    // them shows up.
    const TBytes before = test::ReadWholeFile(path);
    TSignOptions missing;
    missing.program = "lhpatch-test-no-such-signer";
    // A try block is used in place of EXPECT_THROW because the message is checked too. ADD_FAILURE
    // does not throw, so the later attempts still run.
    try {
        SignInstaller(path, key, cert, missing);
        ADD_FAILURE() << "signed without a signer";
    } catch (const EToolError& e) {
        EXPECT_NE(std::string(e.what()).find("not found"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("osslsigncode"), std::string::npos) << e.what();
    }
    try {
        SignInstaller(path, dir.Game("/no-key.pem"), cert);
        ADD_FAILURE() << "signed without a key";
    } catch (const EToolError& e) {
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix. The rest of the message is left open.
        EXPECT_EQ(std::string(e.what()).rfind("cannot sign '" + path + "': ", 0), 0u) << e.what();
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
    // A time-stamping server that does not answer (nothing listens on port 9
    // of this machine): one line, the output's name, the system's reason.
    TSignOptions stamped;
    stamped.timestampUrl = "http://127.0.0.1:9/";
    // The message must carry this name in place of the path that was really signed.
    stamped.shownAs = "patch.exe";
    try {
        SignInstaller(path, key, cert, stamped);
        ADD_FAILURE() << "stamped without a server";
    } catch (const EToolError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot sign 'patch.exe': HTTP failure: Failed to get data from "
                  "http://127.0.0.1:9/ (Connection refused)");
    }
    EXPECT_EQ(test::ReadWholeFile(path), before);
    // No working file may stay beside the installer after a failure.
    EXPECT_FALSE(dir.Exists("/setup.exe.signing"));
}

// The key and the certificate are loaded and matched before anything is
// built; each fault is one line naming the file and the reason.
TEST_F(Signing, KeyAndCertificateAreCheckedFirst) {
    // This pair is made without -nodes, so its key is encrypted with the password given by
    // -passout.
    const std::string encrypted = dir.Game("/encrypted.pem");
    const std::string encryptedCert = dir.Game("/encrypted-cert.pem");
    const TProgramRun made = RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048",
                                         "-keyout", encrypted, "-passout", "pass:secret", "-out",
                                         encryptedCert, "-days", "2", "-subj", "/CN=lhpatch test"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string other = dir.Game("/other.pem");
    const std::string otherCert = dir.Game("/other-cert.pem");
    // A second valid pair: both of its files load, so mixing its key with the first certificate
    // can fail only at the matching step.
    ASSERT_EQ(RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                          other, "-out", otherCert, "-days", "2", "-subj", "/CN=other"})
                  .exitCode,
              0);
    // The file ends in a newline but the password does not, so the case that uses it passes only
    // if the line end is dropped.
    dir.Write("/pass.txt", "secret\n");
    dir.Write("/wrong.txt", "wrong\n");
    const std::string pass = dir.Game("/pass.txt"), wrong = dir.Game("/wrong.txt");
    const std::string missing = dir.Game("/missing.pem");
    struct TCase {
        std::string key, cert, passwordFile;
        std::string message;  // empty: it passes
    } const cases[] = {
        {key, cert, "", ""},
        {encrypted, encryptedCert, pass, ""},
        {missing, cert, "", "cannot open the key '" + missing + "': No such file or directory"},
        {key, missing, "",
         "cannot open the certificate '" + missing + "': No such file or directory"},
        {key, cert, missing,
         "cannot open the password file '" + missing + "': No such file or directory"},
        {cert, cert, "",
         "the key '" + cert + "' holds no private key openssl can read (PEM or DER)"},
        {key, key, "",
         "the certificate '" + key + "' holds no certificate openssl can read (PEM or DER)"},
        {encrypted, encryptedCert, "",
         "the key '" + encrypted + "' is encrypted: give its password with --sign-pass-file"},
        {encrypted, encryptedCert, wrong,
         "the key '" + encrypted + "' does not open with the password in '" + wrong + "'"},
        {other, cert, "",
         "the key '" + other + "' is not the key of the certificate '" + cert + "'"},
    };
    for (const TCase& c : cases) {
        TSignOptions options;
        // An empty name means that no password file was given, which the encrypted key then
        // reports as its own fault.
        options.passwordFile = c.passwordFile;
        try {
            CheckSigningFiles(c.key, c.cert, options);
            // Reached only when nothing was thrown, so a case that expects a message fails here.
            // In the other direction, an unexpected error fails in the handler, where its text is
            // compared with the empty message.
            EXPECT_EQ(c.message, "") << c.key << " " << c.cert;
        } catch (const EToolError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// With a fixed signing time and no time-stamping server, signing is
// reproducible: the same file and key give the same bytes.
TEST_F(Signing, AFixedSigningTimeGivesTheSameBytes) {
    const TBytes payload = WriteStoredPayload(WriteContainer(kStreams));
    TSignOptions options;
    // In UTC this is 14 November 2023, 22:13:20, the time looked for in the verifier's output
    // below.
    options.time = 1700000000;
    std::vector<TBytes> signedFiles;
    // Two file names with equal contents also show that the name does not enter the signed bytes.
    // Both are signed with this test's one key; a new key is made for each test, so no fixed
    // reference bytes could be kept.
    for (const char* name : {"a.exe", "b.exe"}) {
        const std::string path = WriteInstaller(name, payload);
        SignInstaller(path, key, cert, options);
        signedFiles.push_back(test::ReadWholeFile(path));
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of both files.
    EXPECT_TRUE(signedFiles[0] == signedFiles[1]);
    const TProgramRun verified =
        RunProgram({"osslsigncode", "verify", "-CAfile", cert, "-in", dir.Game("/a.exe")});
    EXPECT_NE(verified.output.find("Signing time: Nov 14 22:13:20 2023 GMT"), std::string::npos)
        << verified.output;
}

}  // namespace
}  // namespace lh::tool
