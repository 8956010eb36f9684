#pragma once

// The helper programs of the recognizer's tests (espeak-ng, paplay, pactl, pulseaudio), started with
// posix_spawn. Not with QProcess: Qt starts a child with a vfork-like clone whose child runs on the
// calling thread's memory, and ThreadSanitizer, which cannot follow that, loses track of the thread's locks
// from then on and reports races on data those locks guard.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::speech::testing {

class ChildProcess {
public:
    // Starts `program` (looked up on the PATH) with `arguments` and `environment`. Its standard output is
    // kept for output() when `keepOutput`, else it goes nowhere; its standard error is the test's.
    ChildProcess(const QString& program, const QStringList& arguments,
                 const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                 bool keepOutput = false) {
        std::vector<std::string> texts{program.toStdString()};
        for (const QString& argument : arguments)
            texts.push_back(argument.toStdString());
        const std::vector<char*> argv = pointers(texts);
        std::vector<std::string> variables;
        for (const QString& variable : environment.toStringList())
            variables.push_back(variable.toStdString());
        const std::vector<char*> envp = pointers(variables);

        int out[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (keepOutput)
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const int failed = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        output_ = out[0];
        if (failed != 0) {
            ::close(output_);
            throw std::runtime_error("cannot start " + texts.front());
        }
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            signal(SIGKILL);
            wait();
        }
        ::close(output_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void signal(int number) const { ::kill(pid_, number); }

    // Reads the standard output to its end (when kept).
    QByteArray output() const {
        QByteArray bytes;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(output_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return bytes;
            bytes.append(buffer, got);
        }
    }

    // Waits for the end; the exit status, or -1 if a signal ended it.
    int wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static std::vector<char*> pointers(std::vector<std::string>& texts) {
        std::vector<char*> result;
        for (std::string& text : texts)
            result.push_back(text.data());
        result.push_back(nullptr);
        return result;
    }

    pid_t pid_ = -1;
    int output_ = -1;
};

// Runs a program to its end; its exit status.
inline int runProcess(const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                      QByteArray* output = nullptr) {
    ChildProcess child(program, arguments, environment, output != nullptr);
    if (output)
        *output = child.output();
    return child.wait();
}

} // namespace orvane::speech::testing
