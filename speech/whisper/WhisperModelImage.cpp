/*
 * Turns a Whisper model in the hub's layout (configuration, vocabulary, safetensors weights) into
 * a byte stream in whisper.cpp's own model format, without writing that file or holding its
 * weights in memory. Construction lays the stream out as segments: first a header with the
 * dimensions, mel filters and vocabulary, then one per tensor, holding its description and where
 * its numbers lie. Reading walks the segments forward once, through the shared cursor segment_ and
 * position_, and converts rows from the still open weights file as they are asked for. The loader
 * hands that reading to whisper.cpp as callbacks.
 */
#include "WhisperModelImage.h"

#include "AudioFormat.h"
#include "SpeechError.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <ggml.h>
#include <whisper.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <string_view>

namespace orvane::speech {

namespace {

constexpr int32_t kGgmlMagic = 0x67676d6c; // "ggml"
// Whisper's front end: a 400-point FFT (25 ms) at the recognizer's rate, which is Whisper's.
constexpr int kFftSize = 400;
// The stretch of weights converted at a time, in elements (whole rows, at least one).
constexpr int64_t kChunkElements = 1 << 16;
// whisper.cpp's default text context when the configuration leaves it out.
constexpr int kDefaultTextContext = 448;

// Succeeds only with an object at the top level, so callers can look keys up at once; an array is
// refused like text that does not parse.
QJsonObject readJsonObject(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly))
        throw SpeechError("The speech model's file cannot be read: " + path.string());
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw SpeechError("The speech model's file is damaged: " + path.string() + " (" +
                          parseError.errorString().toStdString() + ")");
    return document.object();
}

// toInt gives its default for a number that is not whole, so -1 makes 2.5 fail along with 0 and
// negatives; a number written as a string fails isDouble. 80 passes.
int requiredInt(const QJsonObject& object, const char* key, const std::filesystem::path& path) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble() || value.toInt(-1) <= 0)
        throw SpeechError("The speech model's configuration " + path.string() + " has no valid \"" + key +
                          "\"");
    return value.toInt();
}

// Writes the value's own bytes in the machine's order, as wide as T: callers name int32_t where
// the argument might have another type, since a field of the wrong width would shift everything
// after it.
template <typename T> void append(std::vector<char>& bytes, T value) {
    const auto* raw = reinterpret_cast<const char*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof value);
}

// The length counts bytes, not characters, and no terminator follows, so a token may itself
// contain a zero byte.
void appendText(std::vector<char>& bytes, std::string_view text) {
    append<int32_t>(bytes, static_cast<int32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// GPT-2's byte-level BPE writes every byte as a printable character: the byte itself for most, 256 and up
// for the rest in order. The inverse gives a vocabulary entry's bytes.
std::map<char32_t, unsigned char> byteOfCharacter() {
    // For example 'A' (65) stands for itself, while bytes 0 to 32 take 256 to 288, so that a space
    // is character 288; byte 127, the next unprintable one, takes 289. `next` moves on only for
    // unprintable bytes, which keeps this numbering in step.
    std::map<char32_t, unsigned char> bytes;
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
        bytes[printable ? static_cast<char32_t>(b) : next++] = static_cast<unsigned char>(b);
    }
    return bytes;
}

// Character 288 followed by "the" gives " the". One character outside the alphabet drops the bytes
// gathered so far and returns the token whole, in UTF-8.
std::string tokenBytes(const QString& token, const std::map<char32_t, unsigned char>& byteOf) {
    std::string bytes;
    for (const char32_t c : token.toUcs4()) {
        const auto found = byteOf.find(c);
        if (found == byteOf.end())
            return token.toStdString(); // a token outside the byte alphabet stands for itself
        bytes.push_back(static_cast<char>(found->second));
    }
    return bytes;
}

// A tensor entry without a dtype arrives as an empty string and is refused here too.
ggml_type ggmlTypeOf(const QString& dtype, const std::string& tensor, const std::filesystem::path& path) {
    if (dtype == QLatin1String("F32"))
        return GGML_TYPE_F32;
    if (dtype == QLatin1String("F16"))
        return GGML_TYPE_F16;
    throw SpeechError("The speech model's weights " + path.string() + " hold tensor " + tensor + " as " +
                      dtype.toStdString() + ", which is not read: only F32 and F16 are");
}

ggml_type matrixType(WhisperModelImage::Weights weights) {
    return weights == WhisperModelImage::Weights::Half ? GGML_TYPE_F16 : GGML_TYPE_Q8_0;
}

// The type whisper.cpp holds a tensor in: vectors, the convolutions' biases and the positional
// embeddings in single precision, the convolutions in half precision, the matrices as asked.
ggml_type storedType(const std::string& name, size_t dims, WhisperModelImage::Weights weights) {
    // The names are needed because these tensors also have two dimensions here (the biases through
    // the column that addTensors appends) and would otherwise be stored as matrices, perhaps
    // quantized.
    if (dims < 2 || name == "encoder.conv1.bias" || name == "encoder.conv2.bias" ||
        name == "encoder.positional_embedding" || name == "decoder.positional_embedding")
        return GGML_TYPE_F32;
    return dims == 2 ? matrixType(weights) : GGML_TYPE_F16;
}

// whisper.cpp's model file names its matrices' type by ggml's file types, with the quantization's version.
int32_t fileType(WhisperModelImage::Weights weights) {
    // The version is added as a multiple of the factor, so a reader gets it back by dividing by
    // the factor and finds the type in the remainder.
    return weights == WhisperModelImage::Weights::Half
               ? GGML_FTYPE_MOSTLY_F16
               : GGML_FTYPE_MOSTLY_Q8_0 + GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR;
}

} // namespace

// Only joins the names: a missing file shows up as a SpeechError when the image is built.
WhisperModelFiles WhisperModelFiles::inFolder(const std::filesystem::path& folder) {
    return {folder / "config.json", folder / "vocab.json", folder / "model.safetensors"};
}

// Returns one row of fftSize / 2 + 1 weights per mel band, row after row. Each band is a triangle
// over the FFT's bins, and neighbouring bands overlap by half their edges.
std::vector<float> whisperMelFilters(int mels, int fftSize, int sampleRate) {
    // Slaney's scale: linear below 1 kHz, logarithmic above.
    constexpr double linearStep = 200.0 / 3;
    constexpr double logStartHz = 1000.0;
    constexpr double logStartMel = logStartHz / linearStep;
    // 27 mels multiply the frequency by 6.4: 1000 Hz lies at mel 15 and 6400 Hz at mel 42. The two
    // conversions below are inverses and meet at 1000 Hz.
    const double logStep = std::log(6.4) / 27.0;
    const auto toMel = [&](double hz) {
        return hz < logStartHz ? hz / linearStep : logStartMel + std::log(hz / logStartHz) / logStep;
    };
    const auto toHz = [&](double mel) {
        return mel < logStartMel ? mel * linearStep : logStartHz * std::exp(logStep * (mel - logStartMel));
    };
    const int bins = fftSize / 2 + 1;
    const double topMel = toMel(sampleRate / 2.0);
    std::vector<double> edges(mels + 2);
    // Edges are evenly spaced in mels from 0 to half the sample rate; band m rises from edge m to
    // m + 1 and falls to m + 2, hence two more edges than bands. With 80 bands at 16 kHz the first
    // edges are 0, about 37.2 and 74.5 Hz.
    for (int i = 0; i < mels + 2; ++i)
        edges[i] = toHz(topMel * i / (mels + 1));
    std::vector<float> filters(static_cast<size_t>(mels) * bins);
    for (int m = 0; m < mels; ++m) {
        // A triangle of this height has an area of 1, so the wide bands at high frequencies do not
        // outweigh the narrow ones.
        const double area = 2.0 / (edges[m + 2] - edges[m]);
        for (int b = 0; b < bins; ++b) {
            const double hz = static_cast<double>(b) * sampleRate / fftSize;
            const double rising = (hz - edges[m]) / (edges[m + 1] - edges[m]);
            const double falling = (edges[m + 2] - hz) / (edges[m + 2] - edges[m + 1]);
            // The smaller slope is the triangle and the zero cuts off what lies outside it. For
            // the first of 80 bands, bin 1 (40 Hz) has slopes of 1.07 and 0.93, so its weight is
            // 0.93 * 2 / 74.5, about 0.025.
            filters[static_cast<size_t>(m) * bins + b] =
                static_cast<float>(std::max(0.0, std::min(rising, falling)) * area);
        }
    }
    return filters;
}

// An empty result tells addTensors to leave the tensor out.
// "model.encoder.layers.3.self_attn.k_proj.weight" becomes "encoder.blocks.3.attn.key.weight".
std::string whisperTensorName(const std::string& hubName) {
    static const std::map<std::string, std::string, std::less<>> kLayerParts = {
        {"self_attn.k_proj", "attn.key"},
        {"self_attn.q_proj", "attn.query"},
        {"self_attn.v_proj", "attn.value"},
        {"self_attn.out_proj", "attn.out"},
        {"self_attn_layer_norm", "attn_ln"},
        {"encoder_attn.k_proj", "cross_attn.key"},
        {"encoder_attn.q_proj", "cross_attn.query"},
        {"encoder_attn.v_proj", "cross_attn.value"},
        {"encoder_attn.out_proj", "cross_attn.out"},
        {"encoder_attn_layer_norm", "cross_attn_ln"},
        {"fc1", "mlp.0"},
        {"fc2", "mlp.2"},
        {"final_layer_norm", "mlp_ln"},
    };
    static const std::map<std::string, std::string, std::less<>> kWholeNames = {
        {"encoder.layer_norm.bias", "encoder.ln_post.bias"},
        {"encoder.layer_norm.weight", "encoder.ln_post.weight"},
        {"encoder.embed_positions.weight", "encoder.positional_embedding"},
        {"decoder.layer_norm.bias", "decoder.ln.bias"},
        {"decoder.layer_norm.weight", "decoder.ln.weight"},
        {"decoder.embed_positions.weight", "decoder.positional_embedding"},
        {"decoder.embed_tokens.weight", "decoder.token_embedding.weight"},
    };
    constexpr std::string_view kPrefix = "model.";
    if (!hubName.starts_with(kPrefix))
        return {}; // proj_out.weight: the token embedding, which whisper.cpp uses for it
    const std::string name = hubName.substr(kPrefix.size());
    // encoder|decoder . layers . N . part . weight|bias
    const size_t layers = name.find(".layers.");
    // Names outside the numbered layers are looked up whole; one not in the table, such as
    // "encoder.conv1.weight", is kept as it is.
    if (layers == std::string::npos) {
        const auto whole = kWholeNames.find(name);
        return whole == kWholeNames.end() ? name : whole->second;
    }
    const size_t number = layers + std::string_view(".layers.").size();
    // When no dot follows the layer number, npos + 1 wraps to 0, which the test below recognizes.
    // The part runs up to the last dot, because it may contain dots itself ("self_attn.k_proj").
    const size_t partBegin = name.find('.', number) + 1;
    const size_t partEnd = name.rfind('.');
    const auto part = kLayerParts.find(std::string_view(name).substr(partBegin, partEnd - partBegin));
    if (partBegin == 0 || partEnd < partBegin || part == kLayerParts.end())
        return name; // whisper.cpp then reports the unknown tensor by this name
    return name.substr(0, layers) + ".blocks." + name.substr(number, partBegin - number) + part->second +
           name.substr(partEnd);
}

// The length in the stream, so the tensor's data counts in its stored type, not the file's: a row
// of 384 elements takes 768 bytes in half precision and 408 in Q8_0 (12 blocks of 34 bytes). The
// header has no rows and is its bytes alone.
uint64_t WhisperModelImage::Segment::length() const {
    return bytes.size() +
           (rows == 0 ? 0 : static_cast<uint64_t>(rows) * ggml_row_size(ggml_type(to), rowElements));
}

// The header must be added first, since segments are served in the order they were added. Damage
// found in the files' descriptions throws here, before whisper.cpp reads anything.
WhisperModelImage::WhisperModelImage(const WhisperModelFiles& files, Weights weights)
    : weightsPath_(files.weights) {
    addHeader(files, weights);
    addTensors(files, weights);
}

void WhisperModelImage::addHeader(const WhisperModelFiles& files, Weights weights) {
    const QJsonObject config = readJsonObject(files.config);
    const auto need = [&](const char* key) { return requiredInt(config, key, files.config); };
    const int mels = need("num_mel_bins");
    const QJsonValue maxLength = config.value(QLatin1String("max_length"));
    // A max_length that is absent, null or not positive gives way to max_target_positions, and
    // that to the default.
    const int textContext =
        maxLength.isDouble() && maxLength.toInt() > 0
            ? maxLength.toInt()
            : config.value(QLatin1String("max_target_positions")).toInt(kDefaultTextContext);
    Segment header;
    // The format has no field names, so this order is what gives the numbers their meaning.
    // d_model appears twice because encoder and decoder each have a width field.
    for (const int32_t value :
         {kGgmlMagic, need("vocab_size"), need("max_source_positions"), need("d_model"),
          need("encoder_attention_heads"), need("encoder_layers"), textContext, need("d_model"),
          need("decoder_attention_heads"), need("decoder_layers"), mels, fileType(weights)})
        append(header.bytes, value);

    append<int32_t>(header.bytes, mels);
    append<int32_t>(header.bytes, kFftSize / 2 + 1);
    for (const float weight : whisperMelFilters(mels, kFftSize, kSampleRate))
        append(header.bytes, weight);

    const QJsonObject vocabulary = readJsonObject(files.vocabulary);
    // The object is iterated by key, not by id, while the format gives tokens no ids and numbers
    // them by their place.
    std::vector<QString> byId(static_cast<size_t>(vocabulary.size()));
    for (auto entry = vocabulary.begin(); entry != vocabulary.end(); ++entry) {
        const int id = entry.value().toInt(-1);
        // With as many slots as entries, refusing ids out of range and ids already taken leaves no
        // slot empty: of three entries, ids 0, 1, 3 and ids 0, 2, 2 both fail.
        if (id < 0 || id >= static_cast<int>(byId.size()) || !byId[id].isNull())
            throw SpeechError("The speech model's vocabulary " + files.vocabulary.string() +
                              " is damaged: its token ids are not 0 to " + std::to_string(byId.size() - 1));
        byId[id] = entry.key();
    }
    // This count may be below vocab_size, as the hub's vocabulary can leave out special tokens;
    // whisper.cpp names the remaining ids itself.
    append<int32_t>(header.bytes, static_cast<int32_t>(byId.size()));
    const auto byteOf = byteOfCharacter();
    for (const QString& token : byId)
        appendText(header.bytes, tokenBytes(token, byteOf));
    segments_.push_back(std::move(header));
}

void WhisperModelImage::addTensors(const WhisperModelFiles& files, Weights weights) {
    // The stream stays open after this method: readTensor takes the weights from it later.
    weights_.open(files.weights, std::ios::binary);
    uint64_t headerSize = 0;
    if (!weights_ || !weights_.read(reinterpret_cast<char*>(&headerSize), sizeof headerSize))
        throw SpeechError("The speech model's weights cannot be read: " + files.weights.string());
    const uint64_t fileSize = std::filesystem::file_size(files.weights);
    constexpr uint64_t kLargestHeader = 100'000'000; // the format's own limit
    // Tested before the buffer is allocated, so that a damaged length cannot ask for an enormous
    // one. The first test also keeps the sum in the second from overflowing.
    if (headerSize > kLargestHeader || sizeof headerSize + headerSize > fileSize)
        throw SpeechError("The speech model's weights are damaged: " + files.weights.string());
    QByteArray headerText(static_cast<qsizetype>(headerSize), '\0');
    weights_.read(headerText.data(), headerText.size());
    QJsonParseError parseError{};
    const QJsonDocument header = QJsonDocument::fromJson(headerText, &parseError);
    if (!weights_ || parseError.error != QJsonParseError::NoError || !header.isObject())
        throw SpeechError("The speech model's weights are damaged: " + files.weights.string() +
                          " (its table of contents cannot be read)");
    // data_offsets count from the end of the table of contents, not from the start of the file.
    const uint64_t dataStart = sizeof headerSize + headerSize;
    const QJsonObject tensors = header.object();
    for (auto entry = tensors.begin(); entry != tensors.end(); ++entry) {
        if (entry.key() == QLatin1String("__metadata__"))
            continue;
        const std::string hubName = entry.key().toStdString();
        const std::string name = whisperTensorName(hubName);
        if (name.empty())
            continue;
        const QJsonObject tensor = entry.value().toObject();
        const ggml_type from =
            ggmlTypeOf(tensor.value(QLatin1String("dtype")).toString(), hubName, files.weights);
        std::vector<int64_t> shape;
        for (const QJsonValue dim : tensor.value(QLatin1String("shape")).toArray())
            shape.push_back(dim.toInteger(-1));
        const QJsonArray offsets = tensor.value(QLatin1String("data_offsets")).toArray();
        const uint64_t begin = static_cast<uint64_t>(offsets.at(0).toInteger(-1));
        const uint64_t end = static_cast<uint64_t>(offsets.at(1).toInteger(-1));
        // The int64_t start value sets the type the product is computed in; a plain 1 would
        // multiply in int.
        const int64_t count = std::accumulate(shape.begin(), shape.end(), int64_t{1}, std::multiplies<>());
        const uint64_t elementSize = ggml_type_size(from);
        // The byte range must be exactly what shape and type call for: an F16 tensor of 3 by 4
        // needs 24 bytes. An empty shape is refused because the row length below is its last
        // dimension, and a missing offset or dimension, read as -1, fails here as well.
        if (offsets.size() != 2 || shape.empty() ||
            std::any_of(shape.begin(), shape.end(), [](int64_t d) { return d <= 0; }) || end < begin ||
            end - begin != static_cast<uint64_t>(count) * elementSize || dataStart + end > fileSize)
            throw SpeechError("The speech model's weights are damaged: " + files.weights.string() +
                              " (tensor " + hubName + ")");
        // whisper.cpp takes the convolutions' biases as a column.
        if (name == "encoder.conv1.bias" || name == "encoder.conv2.bias")
            shape.push_back(1);
        Segment segment;
        const ggml_type to = storedType(name, shape.size(), weights);
        segment.rowElements = shape.back();
        segment.rows = count / segment.rowElements;
        // Quantized types pack a row in blocks, 32 elements each for Q8_0: a row of 384 fits, one
        // of 100 would not. Single and half precision have blocks of one element and always pass.
        if (segment.rowElements % ggml_blck_size(to) != 0)
            throw SpeechError("The speech model's weights " + files.weights.string() + " hold tensor " +
                              hubName + ", whose rows cannot be quantized");
        append<int32_t>(segment.bytes, static_cast<int32_t>(shape.size()));
        append<int32_t>(segment.bytes, static_cast<int32_t>(name.size()));
        append<int32_t>(segment.bytes, to);
        // ggml lists the dimension that varies fastest first and safetensors lists it last, so
        // only the order of the sizes turns round and the data stays as it lies.
        for (auto dim = shape.rbegin(); dim != shape.rend(); ++dim)
            append<int32_t>(segment.bytes, static_cast<int32_t>(*dim));
        segment.bytes.insert(segment.bytes.end(), name.begin(), name.end());
        segment.offset = dataStart + begin;
        segment.from = from;
        segment.to = to;
        segments_.push_back(std::move(segment));
    }
}

// Fills the output across segment borders if need be, and returns less than asked only when the
// segments run out. Each pass moves on by at least one byte or throws, so the loop ends.
size_t WhisperModelImage::read(void* output, size_t size) {
    auto* out = static_cast<char*>(output);
    size_t done = 0;
    while (done < size && segment_ < segments_.size()) {
        const Segment& segment = segments_[segment_];
        size_t got = 0;
        if (position_ < segment.bytes.size()) {
            got = static_cast<size_t>(std::min<uint64_t>(size - done, segment.bytes.size() - position_));
            std::memcpy(out + done, segment.bytes.data() + position_, got);
        } else {
            got = readTensor(segment, out + done, size - done);
        }
        done += got;
        position_ += got;
        // The cursor moves on as soon as a segment is used up, so position_ is below the segment's
        // length whenever a pass begins.
        if (position_ == segment.length()) {
            ++segment_;
            position_ = 0;
        }
    }
    return done;
}

// whisper.cpp reads a tensor's data in one call of its full length; smaller reads are served too, whole
// rows at a time.
size_t WhisperModelImage::readTensor(const Segment& segment, char* output, size_t size) {
    const auto to = ggml_type(segment.to);
    const auto from = ggml_type(segment.from);
    const size_t rowBytes = ggml_row_size(to, segment.rowElements);
    // The division is exact: past the description, position_ only ever advances by whole rows.
    const auto firstRow = static_cast<int64_t>((position_ - segment.bytes.size()) / rowBytes);
    // The least of the rows left, the rows that fit the caller's space and the rows of a chunk.
    // Rows of 384 elements go 170 at a time; a row longer than a chunk still goes whole.
    const int64_t rows = std::min({segment.rows - firstRow, static_cast<int64_t>(size / rowBytes),
                                   std::max<int64_t>(1, kChunkElements / segment.rowElements)});
    // Rows are left whenever read calls this, so zero means the space is smaller than one row.
    // Returning 0 instead would keep read looping for ever.
    if (rows <= 0)
        throw SpeechError("whisper.cpp read part of a row of weights: " + weightsPath_.string());
    const int64_t elements = rows * segment.rowElements;
    const size_t sourceBytes = static_cast<size_t>(elements) * ggml_type_size(from);
    raw_.resize(sourceBytes);
    // Sought afresh for each chunk, because segments follow the order of the table's keys, which
    // need not be that of the data, and tensors left out make gaps.
    weights_.seekg(static_cast<std::streamoff>(
        segment.offset + static_cast<uint64_t>(firstRow) * segment.rowElements * ggml_type_size(from)));
    if (!weights_.read(raw_.data(), static_cast<std::streamsize>(sourceBytes)))
        throw SpeechError("The speech model's weights cannot be read: " + weightsPath_.string());
    if (from == to) {
        std::memcpy(output, raw_.data(), sourceBytes);
    } else if (from == GGML_TYPE_F32 && to == GGML_TYPE_F16) {
        ggml_fp32_to_fp16_row(reinterpret_cast<const float*>(raw_.data()),
                              reinterpret_cast<ggml_fp16_t*>(output), elements);
    } else {
        const float* values = reinterpret_cast<const float*>(raw_.data());
        // ggml quantizes from single precision only, so half precision is widened first; the same
        // widening serves vectors stored as F32.
        if (from == GGML_TYPE_F16) {
            floats_.resize(static_cast<size_t>(elements));
            ggml_fp16_to_fp32_row(reinterpret_cast<const ggml_fp16_t*>(raw_.data()), floats_.data(),
                                  elements);
            values = floats_.data();
        }
        // F32 to F32 was copied above, so this copies only widened values. The quantizer starts at
        // row 0 because both pointers are already at this chunk, and as Q8_0 scales each block by
        // itself, chunks give the same bytes as the whole tensor would.
        if (to == GGML_TYPE_F32)
            std::memcpy(output, values, static_cast<size_t>(elements) * sizeof(float));
        else
            ggml_quantize_chunk(to, values, output, 0, rows, segment.rowElements, nullptr);
    }
    return static_cast<size_t>(rows) * rowBytes;
}

// The loader keeps a bare pointer to this image, which must stay alive and in place until
// whisper.cpp has finished loading.
whisper_model_loader WhisperModelImage::loader() {
    whisper_model_loader loader{};
    loader.context = this;
    loader.read = [](void* context, void* output, size_t size) -> size_t {
        auto* image = static_cast<WhisperModelImage*>(context);
        try {
            return image->read(output, size);
        } catch (const std::exception& failure) {
            // An exception must not pass through whisper.cpp's C interface, so its text is kept
            // for whoever started the loading, as WhisperEar does through error(). Moving segment_
            // to the end makes later reads return 0 rather than go on after the failure.
            image->error_ = failure.what();
            image->segment_ = image->segments_.size();
            return 0;
        }
    };
    loader.eof = [](void* context) { return static_cast<WhisperModelImage*>(context)->atEnd(); };
    // Nothing to release: the image owns the weights stream and closes it when destroyed.
    loader.close = [](void*) {};
    return loader;
}

} // namespace orvane::speech
