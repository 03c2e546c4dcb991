// WAV and RF64 writing through libsndfile.
#include "render/WavWriter.h"

#include <sndfile.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace wendlethorn::render {

namespace {

std::uint32_t littleEndian32(const char* bytes) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return v;
}

// libsndfile adds a PEAK chunk, stamped with the time of writing, to RF64 files whatever it is
// told. Turning it into padding of zeros keeps identical renders byte-identical; readers skip
// padding.
bool blankPeakChunk(const std::filesystem::path& path) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::array<char, 4096> header{};
    file.read(header.data(), header.size());
    const auto length = static_cast<std::size_t>(file.gcount());
    file.clear();
    std::size_t at = 12;
    while (at + 8 <= length) {
        const std::uint32_t size = littleEndian32(header.data() + at + 4);
        if (std::memcmp(header.data() + at, "data", 4) == 0) {
            return true;
        }
        if (std::memcmp(header.data() + at, "PEAK", 4) == 0) {
            std::string padding = "PAD ";
            padding.append(header.data() + at + 4, 4);
            padding.append(size, '\0');
            file.seekp(static_cast<std::streamoff>(at));
            file.write(padding.data(), static_cast<std::streamsize>(padding.size()));
            file.flush();
            return static_cast<bool>(file);
        }
        at += 8 + size + (size & 1);
    }
    return false; // the header ended before the data: not a file written here
}

SNDFILE* handle(void* file) {
    return static_cast<SNDFILE*>(file);
}

} // namespace

WavWriter::WavWriter(int descriptor, const std::filesystem::path& path, int sampleRate,
                     int channels, WavContainer container)
    : path_(path), container_(container) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format =
        (container == WavContainer::rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_FLOAT;
    errno = 0;
    SNDFILE* file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        systemError_ = errno;
        error_ = systemError_ != 0 ? systemErrorText(systemError_) : sf_strerror(nullptr);
        return;
    }
    // No PEAK chunk: it carries a time stamp, and the same render must give the same bytes.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    file_ = file;
}

WavWriter::~WavWriter() {
    if (file_ != nullptr) {
        sf_close(handle(file_));
    }
}

bool WavWriter::write(const float* interleaved, std::int64_t frames) {
    if (file_ == nullptr) {
        return false;
    }
    errno = 0;
    if (sf_writef_float(handle(file_), interleaved, frames) == frames) {
        return true;
    }
    systemError_ = errno;
    return false;
}

bool WavWriter::close() {
    if (file_ == nullptr) {
        return false;
    }
    errno = 0;
    const bool closed = sf_close(handle(file_)) == 0;
    if (!closed) {
        systemError_ = errno;
    }
    file_ = nullptr;
    return closed && (container_ != WavContainer::rf64 || blankPeakChunk(path_));
}

} // namespace wendlethorn::render
