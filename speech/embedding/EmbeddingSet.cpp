/*
 * Stores labelled embeddings in a binary file and reads them back. Writer and Reader mirror each
 * other, so a change to the order or width of a field must be made in both writeEmbeddingSet and
 * readEmbeddingSet. Reading checks as it goes: counts are bounded, values must be finite, and the
 * first mismatch throws SpeechError through Reader::fail.
 */
#include "EmbeddingSet.h"

#include "SpeechError.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace orvane::speech {

// The layout, all little-endian: the magic, then strings as a uint32 length and their bytes, counts as
// uint32, values as float32:
//   magic, version, entries, then per entry: label, rows, cols, rows x cols values.
namespace {

constexpr char kMagic[8] = {'O', 'R', 'V', 'E', 'M', 'B', 'S', '1'};
// Far above any real set, so that a damaged count cannot make the reader allocate without end.
constexpr uint32_t kMostEntries = 1'000'000, kMostRows = 100'000, kMostCols = 4096, kLongestString = 1 << 20;

class Writer {
public:
    explicit Writer(std::ofstream& out) : out_(out) {}
    void count(uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
    void text(const std::string& s) {
        count(static_cast<uint32_t>(s.size()));
        out_.write(s.data(), static_cast<std::streamsize>(s.size()));
    }
    // Writes no count of its own: the reader works the size out from rows and cols, so the vector
    // must hold exactly rows x cols values.
    void values(const std::vector<float>& v) {
        out_.write(reinterpret_cast<const char*>(v.data()),
                   static_cast<std::streamsize>(v.size() * sizeof(float)));
    }

private:
    std::ofstream& out_;
};

// Holds references to the stream and the path, so both must outlive it.
class Reader {
public:
    Reader(std::ifstream& in, const std::string& path) : in_(in), path_(path) {}
    // The limit is tested before the caller sizes anything by the count; what only words the
    // error.
    uint32_t count(uint32_t most, const char* what) {
        uint32_t v = 0;
        read(&v, sizeof v);
        if (v > most)
            fail(std::string("it claims ") + std::to_string(v) + " " + what);
        return v;
    }
    std::string text() {
        std::string s(count(kLongestString, "bytes of text"), '\0');
        read(s.data(), s.size());
        return s;
    }
    // Fills the vector at the size it already has, so the caller sizes it first.
    void values(std::vector<float>& v) {
        read(v.data(), v.size() * sizeof(float));
        for (const float x : v)
            if (!std::isfinite(x))
                fail("it holds a value that is not finite");
    }
    void read(void* to, size_t bytes) {
        // A read that gets fewer bytes than asked puts the stream in a failed state, so a cut-off
        // file is caught here.
        if (!in_.read(static_cast<char*>(to), static_cast<std::streamsize>(bytes)))
            fail("it ends too early");
    }
    [[noreturn]] void fail(const std::string& problem) const {
        throw SpeechError(path_ + ": not a file of speech embeddings: " + problem);
    }

private:
    std::ifstream& in_;
    const std::string& path_;
};

} // namespace

void writeEmbeddingSet(const std::string& path, const std::string& version,
                       const std::vector<LabelledEmbeddings>& set) {
    // Written beside and renamed over: a reader never sees half a file.
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        Writer writer(out);
        out.write(kMagic, sizeof kMagic);
        writer.text(version);
        writer.count(static_cast<uint32_t>(set.size()));
        // An entry labelled "hi" with 2 rows of 3 columns takes 4 + 2 bytes for the label, 4 + 4
        // for the counts and 24 for the values: 38 in all.
        for (const LabelledEmbeddings& entry : set) {
            writer.text(entry.label);
            writer.count(static_cast<uint32_t>(entry.embeddings.rows));
            writer.count(static_cast<uint32_t>(entry.embeddings.cols));
            writer.values(entry.embeddings.values);
        }
        // A failed open or write leaves the stream failed, so this one test covers the writes
        // above; the flush brings out errors still held back by buffering.
        if (!out.flush())
            throw SpeechError("cannot write " + partial);
    }
    std::error_code error;
    // The block above has closed the stream by now, so the complete file is what gets renamed.
    std::filesystem::rename(partial, path, error);
    if (error)
        throw SpeechError("cannot write " + path + ": " + error.message());
}

std::vector<LabelledEmbeddings> readEmbeddingSet(const std::string& path, const std::string& version) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw SpeechError(path + ": cannot read this file of speech embeddings");
    Reader reader(in, path);
    char magic[sizeof kMagic] = {};
    reader.read(magic, sizeof magic);
    if (std::memcmp(magic, kMagic, sizeof kMagic) != 0)
        reader.fail("it does not start as one");
    const std::string madeBy = reader.text();
    // Compared as a whole string before any entry is read: a file of another version costs no more
    // than its header.
    if (madeBy != version)
        reader.fail("it was made by " + madeBy + ", not " + version);
    std::vector<LabelledEmbeddings> set(reader.count(kMostEntries, "entries"));
    for (LabelledEmbeddings& entry : set) {
        entry.label = reader.text();
        const auto rows = static_cast<int>(reader.count(kMostRows, "rows"));
        const auto cols = static_cast<int>(reader.count(kMostCols, "columns"));
        // The limits on rows and columns keep both within int, and the matrix gets its size here
        // for values() to fill.
        entry.embeddings = FrameMatrix(rows, cols);
        reader.values(entry.embeddings.values);
    }
    // Bytes left over mean that the counts do not describe this file, even though the entries were
    // read without error.
    if (in.peek() != std::ifstream::traits_type::eof())
        reader.fail("it goes on after its last entry");
    return set;
}

} // namespace orvane::speech
