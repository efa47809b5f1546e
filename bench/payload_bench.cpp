// The native stages of a 5 MiB call, each timed on its own: what one copy of the body costs,
// the shell's parse and decoding of its arguments (the arguments
// copied out of the parsed value, and moved out of it), the UTF-8 check a read makes (a write's
// content is checked by the parser), the hash, the work (the write with its flushes, the read),
// the encoding of the read's answer, the bridge's check of that answer in its script (the
// UTF-8 check the encoder's own answers get, and the full check of any other answer) and the
// script's ASCII form (the note has characters beyond ASCII in every line); and the
// note's own flushes alone (fdatasync of the written temporary file, then fsync of its folder
// after the rename). bench/engine_bench.py sets them beside the page's figures.
//
// Usage: payload_bench --stages DIR N   N rounds in DIR (a folder on the file system of the
//                                       page's vault), as one JSON object of arrays (ms)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/memory.hpp>

#include "error.hpp"
#include "files.hpp"
#include "hash.hpp"
#include "json.hpp"
#include "notes_vault.hpp"
#include "records.hpp"
#include "utf8.hpp"

#include "../casement/src/json_ascii.hpp"
#include "../casement/src/json_text.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLargeNote = 5 * 1024 * 1024;

// The note the page writes: lines with some multi-byte characters.
std::string note_text(std::size_t size) {
    static const std::string line =
        "- a line of a note big with a \xE2\x82\xAC sign and \xC3\xA9 accents\n";
    std::string out;
    out.reserve(size + line.size());
    while (out.size() < size) out += line;
    out.resize(size);
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    return out;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

template <class T>
void keep(const T& value) {
    asm volatile("" : : "g"(&value) : "memory");
}

// fdatasync of a freshly written 5 MiB file, its rename, fsync of the folder: the flushes a
// note's write makes. The file's bytes are written first, untimed.
double flush_once(const fs::path& dir, const std::string& content) {
    const fs::path temporary = dir / ".flush.tmp";
    const fs::path target = dir / "flush.md";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    for (std::size_t at = 0; at < content.size();) {
        const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto start = std::chrono::steady_clock::now();
    ::fdatasync(fd);
    ::close(fd);
    ::rename(temporary.c_str(), target.c_str());
    ::fsync(dir_fd);
    const double ms = ms_since(start);
    ::close(dir_fd);
    return ms;
}

int stages(const char* dir_arg, int rounds) {
    using clock = std::chrono::steady_clock;
    const fs::path dir = fs::path(dir_arg) / "payload";
    fs::create_directories(dir);
    const std::string vault = fs::canonical(dir).string();
    bench_vault::choose(vault);
    const std::string content = note_text(kLargeNote);
    std::string body = "{\"args\":{\"vaultPath\":";
    tolvane::append_json_string(body, vault);
    body += ",\"relPath\":\"large.md\",\"content\":";
    tolvane::append_json_string(body, content);
    body += "}}";

    std::vector<double> copy, parse, parse_take, utf8, utf8_decoder, hash, write, flush, read,
        encode_read, answer_check, answer_check_any, answer_ascii;
    // Round -1 warms up, untimed: the shell is a process that has made such calls before, whose
    // freed blocks the next call reuses, and a first round would time fresh pages instead.
    for (int round = -1; round < rounds; ++round) {
        if (round == 0) {
            for (auto* stage :
                 {&copy, &parse, &parse_take, &utf8, &utf8_decoder, &hash, &write, &flush, &read,
                  &encode_read, &answer_check, &answer_check_any, &answer_ascii})
                stage->clear();
        }
        auto start = clock::now();
        std::string copied = body;
        keep(copied);
        copy.push_back(ms_since(start));

        start = clock::now();
        auto value = tolvane::json::parse(body);
        if (!value || !value->find("args")) return 1;
        auto args = tolvane::decode_write_file_args(*value->find("args"));
        parse.push_back(ms_since(start));
        if (!args) return 1;
        args = tolvane::WriteFileArgs{};

        start = clock::now();
        value = tolvane::json::parse(body);
        if (!value || !value->find("args")) return 1;
        args = tolvane::decode_write_file_args(std::move(*value->find("args")));
        parse_take.push_back(ms_since(start));
        if (!args) return 1;

        start = clock::now();
        keep(tolvane::utf8_fault(content));
        utf8.push_back(ms_since(start));

        start = clock::now();
        keep(tolvane::check_utf8(content));
        utf8_decoder.push_back(ms_since(start));

        start = clock::now();
        keep(tolvane::content_hash(content));
        hash.push_back(ms_since(start));

        start = clock::now();
        if (!tolvane::write_file(*args)) return 1;
        write.push_back(ms_since(start));

        flush.push_back(flush_once(dir, content));

        start = clock::now();
        auto got = tolvane::read_file(vault, "large.md");
        read.push_back(ms_since(start));
        if (!got) return 1;

        start = clock::now();
        std::string answer = tolvane::encode(*got);
        keep(answer);
        encode_read.push_back(ms_since(start));

        // As the bridge hands a large answer to the page: the answer moved behind the script's
        // head inside its own buffer, padding behind it, and checked in place.
        start = clock::now();
        const std::string_view prefix = "window.reply({\"id\":\"1\",\"ok\":true,\"value\":[";
        std::string script = std::move(answer);
        script.reserve(prefix.size() + script.size() + 4 + casement::detail::kJsonPadding);
        script.insert(0, prefix);
        script += "]});";
        const std::size_t value_at = prefix.size() - 1;
        const std::size_t length = script.size();
        script.append(casement::detail::kJsonPadding, ' ');
        const std::string_view bracketed =
            std::string_view(script).substr(value_at, length - 3 - value_at);
        const bool utf8_valid = casement::detail::valid_utf8(bracketed);
        answer_check.push_back(ms_since(start));
        if (!utf8_valid) return 1;

        start = clock::now();
        const auto check = casement::detail::check_json_element(bracketed);
        answer_check_any.push_back(ms_since(start));
        if (!check.valid) return 1;

        start = clock::now();
        const auto ascii =
            casement::detail::ascii_form_if_smaller(std::string_view(script).substr(0, length));
        answer_ascii.push_back(ms_since(start));
        if (!ascii) return 1;
    }
    const auto series = [](const char* name, const std::vector<double>& values) {
        std::printf("\"%s\":[", name);
        for (std::size_t i = 0; i < values.size(); ++i)
            std::printf("%s%.3f", i ? "," : "", values[i]);
        std::printf("],");
    };
    std::printf("{");
    series("copy", copy);
    series("parse", parse);
    series("parse_take", parse_take);
    series("utf8", utf8);
    series("utf8_decoder", utf8_decoder);
    series("hash", hash);
    series("write", write);
    series("flush", flush);
    series("read", read);
    series("encode_read", encode_read);
    series("answer_check", answer_check);
    series("answer_check_any", answer_check_any);
    series("answer_ascii", answer_ascii);
    std::printf("\"body_bytes\":%zu}\n", body.size());
    fs::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    sys::keep_freed_blocks();  // the shell's allocator bounds, so that stages time what it does
    if (argc == 4 && std::strcmp(argv[1], "--stages") == 0)
        return stages(argv[2], std::atoi(argv[3]));
    std::fputs("usage: payload_bench --stages DIR N\n", stderr);
    return 2;
}
