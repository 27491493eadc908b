#pragma once
// Another program holding a lock on a file: a python3 process that takes a POSIX lock on a byte
// range, reports that it holds it, and keeps it for a given time (or until the object goes).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tabvue::testing {

class LockHolder {
public:
    LockHolder(const std::string& path, std::uint64_t start, std::uint64_t length, double seconds = 60) {
        int out[2];
        if (::pipe(out) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            static const char* script =
                "import fcntl, sys, time\n"
                "f = open(sys.argv[1], 'r+b')\n"
                "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, int(sys.argv[3]), int(sys.argv[2]), 0)\n"
                "sys.stdout.write('ready\\n')\n"
                "sys.stdout.flush()\n"
                "time.sleep(float(sys.argv[4]))\n";
            const std::string s = std::to_string(start), l = std::to_string(length), t = std::to_string(seconds);
            ::execl("/usr/bin/python3", "python3", "-c", script, path.c_str(), s.c_str(), l.c_str(), t.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The pipe stays open until the process ends, so that it never writes into a closed one.
        pipe_ = out[0];
        std::string line;
        char c = 0;
        while (line.size() < 16 && ::read(pipe_, &c, 1) == 1 && c != '\n')
            line += c;
        ready_ = line == "ready";
    }
    ~LockHolder() { stop(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool ready() const { return ready_; }
    // Ends the process (its lock goes with it).
    void stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        closePipe();
    }
    // Waits for the process to end by itself (after its time).
    void join() {
        if (pid_ <= 0)
            return;
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        closePipe();
    }

private:
    void closePipe() {
        if (pipe_ >= 0)
            ::close(pipe_);
        pipe_ = -1;
    }

    pid_t pid_ = -1;
    int pipe_ = -1;
    bool ready_ = false;
};

} // namespace tabvue::testing
