// SPDX-License-Identifier: MIT
#include "cli/cli.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <new>
#include <optional>
#include <set>
#include <sstream>

#include "about.h"
#include "cli/formats.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/signals.h"
#include "effects/effect_table.h"
#include "effects/parallel.h"
#include "effects/random.h"
#include "image/error.h"
#include "image/imagefile.h"

namespace lumora {
namespace {

// Standard input is never read past this: no picture within the pixel cap needs more.
constexpr size_t kMaxInputBytes = size_t(3) << 30;

// A usage error: what is wrong in one line, and where to read more.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

int Usage(std::ostream& err, const std::string& problem) {
    err << "lumora-fx: " << problem << "\nTry 'lumora-fx --help' for more information.\n";
    return 2;
}

std::string Quoted(const std::string& text) {
    std::string quoted(1, '\'');
    quoted += text;
    return quoted += '\'';
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder a file would be made in, when that folder does not exist; else "".
std::string MissingFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return {};
    const std::string folder = path.substr(0, slash);
    struct stat st {};
    return ::stat(folder.c_str(), &st) != 0 && errno == ENOENT ? folder : std::string();
}

// `name` with its extension (from its last ".") replaced by the format's.
std::string WithExtension(const std::string& name, FileFormat format) {
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + "." + ExtensionOf(format);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Files on disk by device and inode, so that other spellings of a path and links to a
// file are the same file.
using FileIds = std::set<std::pair<dev_t, ino_t>>;

void AddFileId(const std::string& path, FileIds& ids) {
    struct stat st {};
    if (path != "-" && ::stat(path.c_str(), &st) == 0) ids.insert({st.st_dev, st.st_ino});
}

// Cores this process may run on; LUMORA_THREADS, when set, caps them as it caps the
// effects.
int UsableCores() {
    const char* setting = std::getenv("LUMORA_THREADS");
    return setting && *setting ? DefaultEffectThreads(setting, UsableCpus()) : UsableCpus();
}

class StreamSink final : public ByteSink {
public:
    explicit StreamSink(std::ostream& out) : out_(out) {}
    void Write(const void* data, size_t size) override {
        out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out_) throw LumoraError("cannot write to standard output");
    }

private:
    std::ostream& out_;
};

// One input and where its result goes.
struct Job {
    std::string input;
    std::string output;
    std::string refusal;  // set when the job must fail before it starts
};

// The --verbose line of a file: "[2/7] a.jpg -> out/a.jpg".
std::string FileLine(size_t index, size_t total, const Job& job) {
    std::ostringstream line;
    line << "[" << index + 1 << "/" << total << "] " << job.input << " -> " << job.output << "\n";
    return line.str();
}

using EffectHook = std::function<void(const EffectEntry&)>;

// One file through the whole chain; writes its own error and warning lines to `msg`.
// `inputs`: every input of the run, each stat'ed once, so that checking a job costs the
// same however many files the batch holds.
enum class JobResult : char { Failed = '0', Done = '1', Warned = 'W' };  // Warned: done, with warnings

JobResult RunJob(const Options& options, const Job& job, const FileIds& inputs, const CliStreams& io,
                 std::ostream& msg, const EffectHook& onEffect) {
    const JobResult kFailed = JobResult::Failed;
    if (!job.refusal.empty()) {
        msg << "lumora-fx: " << job.refusal << "\n";
        return kFailed;
    }
    const bool fromStdin = job.input == "-";
    const bool toStdout = job.output == "-";
    // Cheap checks first: nothing is decoded for a job that cannot be saved.
    if (!fromStdin && IsFolder(job.input)) {
        msg << "lumora-fx: " << job.input << ": is a folder, not a picture file\n";
        return kFailed;
    }
    if (!toStdout) {
        struct stat st {};
        const bool exists = ::stat(job.output.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) {
            msg << "lumora-fx: " << job.output << ": is a folder; name an output file\n";
            return kFailed;
        }
        if (exists && inputs.count({st.st_dev, st.st_ino}) > 0) {
            msg << "lumora-fx: " << job.output << ": will not overwrite an input file\n";
            return kFailed;
        }
        if (const std::string folder = MissingFolderOf(job.output); !folder.empty()) {
            msg << "lumora-fx: " << job.output << ": folder " << folder << " does not exist\n";
            return kFailed;
        }
        if (!FormatOfName(job.output)) {
            msg << "lumora-fx: " << job.output << ": cannot save as [ " << UpperExtension(job.output)
                << " ] (use ." << Replace(FormatWords(), ", ", ", .") << ")\n";
            return kFailed;
        }
    }
    const std::string* stage = &job.input;
    JobResult result = JobResult::Done;
    // The input's profile, EXIF and XMP, made true for the result; none with --strip, and
    // none read for a BMP result, which carries none.
    Metadata meta;
    const std::optional<FileFormat> outFormat = toStdout ? options.format : FormatOfName(job.output);
    Metadata* kept = options.strip || outFormat == FileFormat::Bmp ? nullptr : &meta;
    auto warn = [&]() {
        for (const std::string& w : meta.warnings) msg << "lumora-fx: " << *stage << ": warning: " << w << "\n";
        meta.warnings.clear();
    };
    EncodeSettings settings;
    settings.quality = options.quality;
    settings.lossless = options.lossless;
    try {
        FileFormat inputFormat = FileFormat::Bmp;
        TNkDIB image;
        std::vector<JpegWarning> warnings;
        const InputExtras extras{&inputFormat, &warnings, kept};
        if (fromStdin) {
            InputStream in(io.in, io.inFd, kMaxInputBytes);
            image = ReadByContent(in, extras);
        } else {
            image = LoadInputFile(job.input, extras);
        }
        for (const JpegWarning& w : warnings) {
            msg << "lumora-fx: " << job.input << ": warning: " << WarningMessage(w) << "\n";
        }
        if (!warnings.empty()) {
            if (options.strict) {
                msg << "lumora-fx: " << job.input << ": damaged data; nothing written (--strict)\n";
                return kFailed;
            }
            result = JobResult::Warned;
        }
        warn();
        for (const EffectEntry* effect : options.effects) {
            onEffect(*effect);
            effect->run(image);
        }
        FitMetadata(meta, image.Width(), image.Height());
        warn();
        stage = &job.output;
        if (toStdout) {
            StreamSink sink(io.out);
            EncodeAs(image, options.format.value_or(inputFormat), settings, sink, kept);
            io.out.flush();
        } else {
            SaveOutputFile(image, job.output, settings, kept);
        }
        warn();
    } catch (const std::bad_alloc&) {
        msg << "lumora-fx: " << *stage << ": out of memory\n";
        return kFailed;
    } catch (const LumoraError& e) {
        msg << "lumora-fx: " << *stage << ": " << EnglishMessage(e) << "\n";
        return kFailed;
    } catch (const std::exception& e) {
        msg << "lumora-fx: " << *stage << ": " << e.what() << "\n";
        return kFailed;
    }
    return result;
}

// ---- Worker processes ------------------------------------------------------------
// Effects share process-wide state (the kernel parameters and the random generator), so
// files run side by side in processes of their own, each file as it would run alone. A
// worker lives for the whole batch (its freed pixel buffers serve the next file): it
// reads job numbers from a socket and reports over a pipe in records of a type byte, a
// 4-byte length and the text.
//
// A worker may die at any moment (killed, crashed). Job numbers go out with
// MSG_NOSIGNAL, so writing to a dead worker fails with EPIPE instead of raising SIGPIPE
// in the main process; a file it had taken but not started goes to another worker, a
// file it had started fails with the reason.
constexpr char kStartRecord = 'S';  // the job number was read; the file is under way
constexpr char kEffectRecord = 'E';
constexpr char kMessageRecord = 'M';
constexpr char kDoneRecord = 'D';  // text: the JobResult

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void SendRecord(int fd, char type, const std::string& text) {
    std::string record(1, type);
    const uint32_t size = static_cast<uint32_t>(text.size());
    record.append(reinterpret_cast<const char*>(&size), sizeof size);
    record += text;
    WriteAll(fd, record.data(), record.size());  // a gone parent has nobody left to tell
}

// False when the worker's end is closed (it died).
bool SendJobNumber(int fd, uint32_t job) {
    for (;;) {
        const ssize_t n = ::send(fd, &job, sizeof job, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n == ssize_t(sizeof job);  // a socket takes 4 bytes whole
    }
}

bool ReadJobNumber(int fd, uint32_t& job) {
    size_t got = 0;
    while (got < sizeof job) {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&job) + got, sizeof job - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// How a process ended, for messages: "stopped by signal 9", "ended with status 3".
std::string HowItEnded(int status) {
    if (WIFSIGNALED(status)) return "stopped by signal " + std::to_string(WTERMSIG(status));
    return "ended with status " + std::to_string(WEXITSTATUS(status));
}

constexpr size_t kNoJob = SIZE_MAX;

struct Worker {
    pid_t pid = -1;
    int jobs = -1;     // job numbers to the worker; closed when none are left
    int reports = -1;  // its records
    int slot = 0;
    size_t job = kNoJob;
    bool started = false;  // it has read `job` and works on it
    std::string received;
    std::string messages;
};

struct Outcome {
    bool done = false;
    JobResult result = JobResult::Failed;
    std::string messages;
};

class Batch {
public:
    Batch(const Options& options, std::vector<Job> jobs, const CliStreams& io, bool showProgress)
        : options_(options), jobs_(std::move(jobs)), io_(io), outcomes_(jobs_.size()),
          progress_(io.err, showProgress, jobs_.size(), io.columns) {
        for (const Job& job : jobs_) AddFileId(job.input, inputs_);
    }

    // Returns the number of failed files.
    size_t Run(int workers, int threadsPerImage) {
        if (workers <= 1 || jobs_.size() <= 1) {
            for (size_t i = 0; i < jobs_.size(); ++i) RunHere(i);
        } else {
            RunInWorkers(workers, threadsPerImage);
        }
        progress_.Finish();
        return failed_;
    }

    // A worker process died; its files were done by the others or here.
    bool LostWorkers() const { return lostWorkers_; }
    // Files done with warnings (damaged data decoded as far as it goes).
    size_t Warned() const { return warned_; }

private:
    void RunHere(size_t i) {
        progress_.Working(jobs_[i].input);
        std::ostringstream msg;
        const JobResult result = RunJob(options_, jobs_[i], inputs_, io_, msg, [&](const EffectEntry& e) {
            progress_.Effect(jobs_[i].input, e.id);
        });
        Finished(i, result, msg.str());
    }

    // Reports finished files in input order, so the lines read as a serial run's.
    void Finished(size_t i, JobResult result, std::string messages) {
        outcomes_[i] = {true, result, std::move(messages)};
        progress_.FileDone();
        for (; reported_ < jobs_.size() && outcomes_[reported_].done; ++reported_) {
            const Job& job = jobs_[reported_];
            const Outcome& outcome = outcomes_[reported_];
            std::string block = outcome.messages;
            if (options_.verbose) block.insert(0, FileLine(reported_, jobs_.size(), job));
            if (!block.empty()) progress_.Print(block);
            if (outcome.result == JobResult::Failed) ++failed_;
            if (outcome.result == JobResult::Warned) ++warned_;
        }
    }

    // Files given back by dead workers go first, then those not yet handed out.
    bool TakeNext(size_t& job) {
        if (!givenBack_.empty()) {
            job = givenBack_.back();
            givenBack_.pop_back();
            return true;
        }
        if (next_ >= jobs_.size()) return false;
        job = next_++;
        return true;
    }

    [[noreturn]] void WorkerMain(int jobs, int reports) {
        for (uint32_t i; ReadJobNumber(jobs, i) && i < jobs_.size();) {
            SendRecord(reports, kStartRecord, "");
            if (TestCliSeams().workerBegins) TestCliSeams().workerBegins(i);
            std::ostringstream msg;
            const JobResult result = RunJob(options_, jobs_[i], inputs_, io_, msg, [&](const EffectEntry& e) {
                SendRecord(reports, kEffectRecord, e.id);
            });
            SendRecord(reports, kMessageRecord, msg.str());
            SendRecord(reports, kDoneRecord, std::string(1, char(result)));
        }
        ::_exit(0);
    }

    // False when no process could be made.
    bool Spawn(int slot, int threadsPerImage, std::vector<Worker>& workers) {
        int jobs[2], reports[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, jobs) != 0) return false;
        if (::pipe2(reports, O_CLOEXEC) != 0) {
            ::close(jobs[0]);
            ::close(jobs[1]);
            return false;
        }
        io_.err.flush();
        io_.out.flush();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(jobs[1]);
            ::close(reports[0]);
            for (const Worker& w : workers) {
                if (w.jobs >= 0) ::close(w.jobs);
                ::close(w.reports);
            }
            for (int s = 0; s < kMaxWorkerSlots; ++s) SetWorkerSlot(s, 0);
            SetEffectThreads(threadsPerImage);
            WorkerMain(jobs[0], reports[1]);
        }
        ::close(jobs[0]);
        ::close(reports[1]);
        if (pid < 0) {
            ::close(jobs[1]);
            ::close(reports[0]);
            return false;
        }
        SetWorkerSlot(slot, pid);
        Worker worker;
        worker.pid = pid;
        worker.jobs = jobs[1];
        worker.reports = reports[0];
        worker.slot = slot;
        workers.push_back(std::move(worker));
        return true;
    }

    // Hands the worker the next job, or closes its job socket when there is none or the
    // worker is gone (its end of the reports then tells the rest).
    void Assign(Worker& worker) {
        if (worker.jobs < 0) return;
        size_t job;
        if (TakeNext(job)) {
            if (TestCliSeams().beforeHanding) TestCliSeams().beforeHanding(worker.pid);
            if (SendJobNumber(worker.jobs, static_cast<uint32_t>(job))) {
                worker.job = job;
                worker.started = false;
                return;
            }
            givenBack_.push_back(job);
        }
        ::close(worker.jobs);
        worker.jobs = -1;
    }

    // Takes the complete records out of `worker.received`.
    void TakeRecords(Worker& worker) {
        constexpr size_t kHead = 1 + sizeof(uint32_t);
        size_t at = 0;
        while (worker.received.size() - at >= kHead) {
            uint32_t size = 0;
            std::memcpy(&size, worker.received.data() + at + 1, sizeof size);
            if (worker.received.size() - at < kHead + size) break;
            const char type = worker.received[at];
            const std::string text = worker.received.substr(at + kHead, size);
            at += kHead + size;
            if (worker.job == kNoJob) continue;
            if (type == kStartRecord) {
                worker.started = true;
                progress_.Working(jobs_[worker.job].input);
            }
            if (type == kEffectRecord) progress_.Effect(jobs_[worker.job].input, text);
            if (type == kMessageRecord) worker.messages += text;
            if (type == kDoneRecord) {
                const size_t done = worker.job;
                worker.job = kNoJob;
                const JobResult result = text == "1" ? JobResult::Done
                                       : text == "W" ? JobResult::Warned
                                                     : JobResult::Failed;
                Finished(done, result, std::move(worker.messages));
                worker.messages.clear();
                Assign(worker);
            }
        }
        worker.received.erase(0, at);
    }

    // The worker's reports ended: it has exited, or died at any point of its work.
    void Reap(Worker& worker) {
        ::close(worker.reports);
        const bool expected = worker.jobs < 0 && worker.job == kNoJob;
        if (worker.jobs >= 0) ::close(worker.jobs);
        int status = 0;
        while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
        }
        SetWorkerSlot(worker.slot, 0);
        if (expected && WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
        lostWorkers_ = true;
        const std::string how = HowItEnded(status);
        if (worker.job != kNoJob && worker.started) {
            Finished(worker.job, JobResult::Failed,
                     worker.messages + "lumora-fx: " + jobs_[worker.job].input + ": worker " + how + "\n");
            return;
        }
        // It died between files: the file it was handed, if any, was never begun.
        if (worker.job != kNoJob) givenBack_.push_back(worker.job);
        progress_.Print("lumora-fx: a worker process " + how + "; its files go to the others\n");
    }

    void RunInWorkers(int count, int threadsPerImage) {
        std::vector<Worker> workers;
        for (int slot = 0; slot < count; ++slot) {
            if (!Spawn(slot, threadsPerImage, workers)) break;
        }
        for (Worker& w : workers) Assign(w);
        while (!workers.empty()) {
            // Files given back while the others were busy go to whoever is idle.
            for (Worker& w : workers) {
                if (w.job == kNoJob && !givenBack_.empty()) Assign(w);
            }
            std::vector<pollfd> fds;
            for (const Worker& w : workers) fds.push_back({w.reports, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 250) <= 0) {
                progress_.Tick();
                continue;
            }
            for (size_t k = 0; k < workers.size();) {
                Worker& w = workers[k];
                bool ended = false;
                if (fds[k].revents != 0) {
                    char buffer[4096];
                    const ssize_t n = ::read(w.reports, buffer, sizeof buffer);
                    if (n > 0) {
                        w.received.append(buffer, static_cast<size_t>(n));
                        TakeRecords(w);
                    } else if (n == 0 || errno != EINTR) {
                        ended = true;
                    }
                }
                if (ended) {
                    Reap(w);
                    workers.erase(workers.begin() + static_cast<long>(k));
                    fds.erase(fds.begin() + static_cast<long>(k));
                } else {
                    ++k;
                }
            }
        }
        // No worker could be made, or none is left: the rest runs here.
        for (size_t job; TakeNext(job);) RunHere(job);
    }

    const Options& options_;
    std::vector<Job> jobs_;
    const CliStreams& io_;
    FileIds inputs_;
    std::vector<Outcome> outcomes_;
    Progress progress_;
    size_t next_ = 0;
    std::vector<size_t> givenBack_;
    size_t reported_ = 0;
    size_t failed_ = 0;
    size_t warned_ = 0;
    bool lostWorkers_ = false;
};

int RunBatchMode(const Options& options, const CliStreams& io) {
    const std::string& dir = *options.outDir;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) {
        io.err << "lumora-fx: " << dir << ": the folder does not exist\n";
        return 1;
    }
    if (!IsFolder(dir)) {
        io.err << "lumora-fx: " << dir << ": not a folder\n";
        return 1;
    }
    std::vector<Job> jobs;
    std::set<std::string> written;
    for (const std::string& input : options.files) {
        const std::string name = options.format ? WithExtension(BaseName(input), *options.format) : BaseName(input);
        Job job{input, dir + (dir.back() == '/' ? "" : "/") + name, {}};
        // Two inputs of the same name from different folders would overwrite each other's result.
        if (!written.insert(job.output).second) {
            job.refusal = input + ": " + job.output + " is already the result of an earlier input";
        }
        jobs.push_back(std::move(job));
    }
    const size_t total = jobs.size();
    const int cores = UsableCores();
    const int workers = static_cast<int>(std::min<size_t>(options.jobs.value_or(cores), total));
    const int threadsPerImage = std::max(1, cores / std::max(1, workers));
    Batch batch(options, std::move(jobs), io, io.errIsTerminal && !options.quiet);
    const size_t failed = batch.Run(workers, threadsPerImage);
    if (failed > 0) io.err << "lumora-fx: " << failed << " of " << total << " files failed\n";
    if (batch.Warned() > 0) {
        io.err << "lumora-fx: " << batch.Warned() << " of " << total << " files done with warnings\n";
    }
    // A worker that died is a fault of the run even when the others did all its files.
    return failed > 0 || batch.LostWorkers() ? 1 : 0;
}

int RunSingle(const Options& options, const CliStreams& io) {
    const Job job{options.files[0], options.files[1], {}};
    Progress progress(io.err, io.errIsTerminal && !options.quiet, 1, io.columns);
    progress.Working(job.input);
    std::ostringstream msg;
    FileIds inputs;
    AddFileId(job.input, inputs);
    const JobResult result = RunJob(options, job, inputs, io, msg, [&](const EffectEntry& e) {
        progress.Effect(job.input, e.id);
    });
    progress.Finish();
    if (options.verbose) io.err << FileLine(0, 1, job);
    io.err << msg.str();
    return result == JobResult::Failed ? 1 : 0;
}

}  // namespace

CliSeams& TestCliSeams() {
    static CliSeams seams;
    return seams;
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return RunCli(args, CliStreams{std::cin, out, err});
}

int RunCli(const std::vector<std::string>& args, const CliStreams& io) {
    const CommandLine commandLine = ParseCommandLine(args);
    if (!commandLine.problem.empty()) return Usage(io.err, commandLine.problem);
    const Options& options = commandLine.options;
    if (options.help) {
        io.out << HelpText();
        return 0;
    }
    if (options.version) {
        io.out << "Lumora " << kProgramVersion << " " << kProgramDescription << "\n";
        return 0;
    }
    if (options.list) {
        for (const EffectEntry& e : EffectTable()) io.out << e.id << '\t' << e.caption << '\n';
        return 0;
    }
    SetFixedRandomizeSeed(options.seed);

    if (options.outDir) {
        if (options.files.empty()) return Usage(io.err, "no input files");
        if (std::count(options.files.begin(), options.files.end(), "-") > 0) {
            return Usage(io.err, "- (standard input) is for single files, not with -o");
        }
        return RunBatchMode(options, io);
    }

    if (options.files.empty()) return Usage(io.err, "missing INPUT and OUTPUT");
    if (options.files.size() == 1) return Usage(io.err, "missing OUTPUT after " + Quoted(options.files[0]));
    if (options.files.size() > 2) {
        return Usage(io.err, "too many files for INPUT OUTPUT (-o DIR takes several inputs)");
    }
    if (options.files[0] == "-" && io.inIsTerminal) {
        return Usage(io.err, "will not read a picture from a terminal; pipe or redirect standard input");
    }
    if (options.files[1] == "-") {
        if (io.outIsTerminal) {
            return Usage(io.err, "will not write picture data to a terminal; redirect standard output");
        }
    } else if (options.format) {
        return Usage(io.err, "--format is for - as OUTPUT or with -o; a named OUTPUT takes its extension's format");
    }
    return RunSingle(options, io);
}

}  // namespace lumora
