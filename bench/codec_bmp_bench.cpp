// SPDX-License-Identifier: MIT
// BMP reading and writing of the 24-megapixel photo, each beside a plain copy, read or
// write of the same bytes: the codec should cost little more than moving the bytes.
// LUMORA_BENCH_BMP names a 24-bit BMP to read; otherwise the benchmark photo is written
// to a temporary file first.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "image/bmp.h"
#include "image/dibblock.h"

namespace lumora {
namespace {

std::string TempPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("lumora-bench-") + std::to_string(::getpid()) + "-" + name))
        .string();
}

struct Source {
    std::string path;
    FileBytes bytes;
    bool temporary = false;
    ~Source() {
        if (temporary) std::filesystem::remove(path);
    }
};

const Source& BmpSource() {
    static Source s;
    static const bool ready = [] {
        const char* env = std::getenv("LUMORA_BENCH_BMP");
        if (env && *env) {
            s.path = env;
        } else {
            s.path = TempPath("photo.bmp");
            s.temporary = true;
            SaveBmpFile(bench::Photo(), s.path);
        }
        s.bytes = ReadWholeFile(s.path);
        return true;
    }();
    (void)ready;
    return s;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BmpSource().bytes.size));
}

void BM_BmpReadMemory(benchmark::State& state) {
    const FileBytes& bytes = BmpSource().bytes;
    for (auto _ : state) {
        TNkDIB image = ReadBmp(bytes.data(), bytes.size);
        benchmark::DoNotOptimize(image.Bits());
    }
    SetBytes(state);
}
BENCHMARK(BM_BmpReadMemory)->Unit(benchmark::kMillisecond);

// The baseline: the same bytes copied into a fresh pixel buffer.
void BM_PlainCopyMemory(benchmark::State& state) {
    const FileBytes& bytes = BmpSource().bytes;
    for (auto _ : state) {
        PixelBuffer copy(bytes.size, false);
        std::memcpy(copy.data(), bytes.data(), bytes.size);
        benchmark::DoNotOptimize(copy.data());
    }
    SetBytes(state);
}
BENCHMARK(BM_PlainCopyMemory)->Unit(benchmark::kMillisecond);

void BM_BmpLoadFile(benchmark::State& state) {
    const std::string& path = BmpSource().path;
    for (auto _ : state) {
        TNkDIB image = LoadBmpFile(path);
        benchmark::DoNotOptimize(image.Bits());
    }
    SetBytes(state);
}
BENCHMARK(BM_BmpLoadFile)->Unit(benchmark::kMillisecond);

// The baseline: the whole file read into memory.
void BM_PlainReadFile(benchmark::State& state) {
    const std::string& path = BmpSource().path;
    for (auto _ : state) {
        FileBytes bytes = ReadWholeFile(path);
        benchmark::DoNotOptimize(bytes.data());
    }
    SetBytes(state);
}
BENCHMARK(BM_PlainReadFile)->Unit(benchmark::kMillisecond);

void BM_BmpSaveFile(benchmark::State& state) {
    const TNkDIB image = ReadBmp(BmpSource().bytes.data(), BmpSource().bytes.size);
    const std::string path = TempPath("save.bmp");
    for (auto _ : state) SaveBmpFile(image, path);
    std::filesystem::remove(path);
    SetBytes(state);
}
BENCHMARK(BM_BmpSaveFile)->Unit(benchmark::kMillisecond);

// The baseline: the same bytes written with one write call.
void BM_PlainWriteFile(benchmark::State& state) {
    const FileBytes& bytes = BmpSource().bytes;
    const std::string path = TempPath("plain.bmp");
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        size_t done = 0;
        while (done < bytes.size) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::close(fd);
    }
    std::filesystem::remove(path);
    SetBytes(state);
}
BENCHMARK(BM_PlainWriteFile)->Unit(benchmark::kMillisecond);

// Copy to the clipboard: the whole block built in memory.
void BM_DibBlockWrite(benchmark::State& state) {
    const TNkDIB image = ReadBmp(BmpSource().bytes.data(), BmpSource().bytes.size);
    for (auto _ : state) {
        std::vector<uint8_t> block = WriteDibBlock(image);
        benchmark::DoNotOptimize(block.data());
    }
    SetBytes(state);
}
BENCHMARK(BM_DibBlockWrite)->Unit(benchmark::kMillisecond);

// The baseline: the same bytes copied into a fresh vector.
void BM_PlainCopyVector(benchmark::State& state) {
    const FileBytes& bytes = BmpSource().bytes;
    for (auto _ : state) {
        std::vector<uint8_t> copy(bytes.data(), bytes.data() + bytes.size);
        benchmark::DoNotOptimize(copy.data());
    }
    SetBytes(state);
}
BENCHMARK(BM_PlainCopyVector)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumora

BENCHMARK_MAIN();
