// SPDX-License-Identifier: MIT
// JPEG decode and encode (quality 90) of the benchmark photo. The yardstick is the
// library's own tools on the same file: `djpeg -bmp` and `cjpeg -quality 90`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "image/imagefile.h"
#include "image/jpeg.h"

namespace lumora {
namespace {

// The photo's own bytes when it is a JPEG, otherwise the photo encoded at quality 90.
const FileBytes& PhotoJpeg() {
    static const FileBytes bytes = [] {
        const char* path = std::getenv("LUMORA_BENCH_PHOTO");
        if (path && KindOfFile(path) == ImageFileKind::Jpeg) return ReadWholeFile(path);
        VectorSink sink;
        EncodeJpeg(bench::Photo(), 90, sink);
        FileBytes file;
        file.size = sink.bytes.size();
        file.buffer = PixelBuffer(file.size, false);
        std::copy(sink.bytes.begin(), sink.bytes.end(), file.buffer.data());
        return file;
    }();
    return bytes;
}

void BM_DecodeJpeg(benchmark::State& state) {
    const FileBytes& file = PhotoJpeg();
    for (auto _ : state) {
        TNkDIB image = DecodeJpeg(file.data(), file.size);
        benchmark::DoNotOptimize(image.Bits());
    }
    state.SetLabel(std::to_string(file.size) + " bytes");
}
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file tagged EXIF orientation 6 (shot with the camera on its side): the
// decoder turns it upright through a strip buffer, with no second full-size image.
void BM_DecodeJpegRotated(benchmark::State& state) {
    const FileBytes& file = PhotoJpeg();
    static const std::vector<uint8_t> tagged = [&] {
        const uint8_t app1[] = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0,
                                8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0,
                                0, 0, 0, 0};
        std::vector<uint8_t> bytes(file.size + sizeof app1);
        std::memcpy(bytes.data(), file.data(), 2);  // SOI, then the new segment
        std::memcpy(bytes.data() + 2, app1, sizeof app1);
        std::memcpy(bytes.data() + 2 + sizeof app1, file.data() + 2, file.size - 2);
        return bytes;
    }();
    for (auto _ : state) {
        TNkDIB image = DecodeJpeg(tagged.data(), tagged.size());
        benchmark::DoNotOptimize(image.Bits());
    }
}
BENCHMARK(BM_DecodeJpegRotated)->Unit(benchmark::kMillisecond)->UseRealTime();

// Output into a sink that keeps nothing, as a file write would cost the same either way.
class CountingSink final : public ByteSink {
public:
    void Write(const void*, size_t size) override { total += size; }
    size_t total = 0;
};

void BM_EncodeJpegQ90(benchmark::State& state) {
    const TNkDIB& photo = bench::Photo();
    size_t size = 0;
    for (auto _ : state) {
        CountingSink sink;
        EncodeJpeg(photo, 90, sink);
        size = sink.total;
    }
    state.SetLabel(std::to_string(size) + " bytes");
}
BENCHMARK(BM_EncodeJpegQ90)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lumora

BENCHMARK_MAIN();
