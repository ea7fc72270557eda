/*
 * Wraps a command's run so that its result comes out as one JSON object. RunJson lets the body
 * write into a buffer, then writes the command, outcome and exit code to the real stream, followed
 * by either the buffered members or the error text.
 */
#include "tool/json_output.h"

#include <exception>
#include <ostream>
#include <sstream>

#include "toolbase/tool_error.h"

namespace lh::tool {

const char* OutcomeName(int exitCode) {
    switch (exitCode) {
        case kExitOk:
            return "ok";
        case kExitUsage:
            return "usage";
        case kExitRefused:
            return "refused";
        case kExitInstallError:
            return "install_error";
        case kExitPatched:
            return "patched";
        case kExitPartlyPatched:
            return "partly_patched";
        default:
            break;
    }
    return "error";
}

int RunJson(const std::string& command, std::ostream& out,
            const std::function<int(TJsonWriter&)>& body) {
    // The members are gathered first, so that a failure half way gives the
    // error object alone, not a cut one.
    std::ostringstream members;
    // Stays in force for exceptions other than EToolError, which carry no exit code.
    int code = kExitFailure;
    std::string error;
    std::exception_ptr failure;
    try {
        TJsonWriter json(members);
        json.BeginObject();
        code = body(json);
        json.EndObject();
    } catch (const EToolError& e) {
        code = e.ExitCode();
        error = e.what();
        failure = std::current_exception();
    } catch (const std::exception& e) {
        error = e.what();
        failure = std::current_exception();
    }
    TJsonWriter json(out);
    json.BeginObject();
    json.Key("command");
    json.Text(command);
    json.Key("outcome");
    json.Text(OutcomeName(code));
    json.Key("exit_code");
    json.Int(code);
    if (failure) {
        json.Key("error");
        json.Text(error);
        json.EndObject();
        out << "\n";
        // Rethrown only once the object is complete, so the caller can still report the failure in
        // its own way.
        std::rethrow_exception(failure);
    }
    // The body's members follow, without its braces.
    const std::string inner = members.str();
    // An empty object is just its two braces and adds nothing, not even a comma. Otherwise the
    // outer braces go: {"files":[]} has 12 characters, and the 10 from index 1 are kept. The
    // closing brace is then written by hand, as the members bypass the writer.
    if (inner.size() > 2) out << "," << inner.substr(1, inner.size() - 2);
    out << "}\n";
    return code;
}

std::string LastLine(const std::string& text) {
    // Trailing line ends go first, or the last line would be empty: "a\nb\n\n" gives "b". Text of
    // nothing but line ends gives an empty string.
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    const size_t at = t.rfind('\n');
    return at == std::string::npos ? t : t.substr(at + 1);
}

}  // namespace lh::tool
