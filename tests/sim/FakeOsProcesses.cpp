// Processes and pipes of the simulated machine. A started program writes its output into the
// pipes behind its standard handles as far as they have room, and ends once everything is
// written; a full pipe holds it until the reader makes room. A read on an empty pipe returns
// the pipe's end only when no write end is open any more; otherwise the real call would block
// for ever, so the simulation raises Deadlock and the test fails visibly.
#include "sim/FakeOs.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr DWORD kStillActive = 259;
constexpr DWORD kWaitTimeout = 0x102;

int PipeOf(const SimHandle& handle) {
    return std::stoi(handle.path);
}

bool IsPipeEnd(const SimHandle& handle) {
    return handle.kind == "pipe-read" || handle.kind == "pipe-write";
}

} // namespace

FakeOs::SimProgram& FakeOs::AddProgram(const std::wstring& key, DWORD exitCode) {
    SimProgram& program = programs[key];
    program = SimProgram{};
    program.exitCode = exitCode;
    return program;
}

FakeOs::SimProcess* FakeOs::ProcessForHandle(HANDLE handle) {
    auto it = processOfHandle.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == processOfHandle.end() || FindHandle(handle) == nullptr)
        return nullptr;
    return &processes[it->second];
}

void FakeOs::RunPrograms() {
    for (SimProcess& process : processes) {
        if (!process.started || process.exited)
            continue;
        while (!process.pending.empty()) {
            SimChunk& chunk = process.pending.front();
            const int pipe = chunk.toStdError ? process.stdErrPipe : process.stdOutPipe;
            if (pipe < 0 || pipes[pipe].readEnds == 0) {
                // Nobody can ever read it: the write fails and the program goes on.
                process.pending.erase(process.pending.begin());
                continue;
            }
            SimPipe& target = pipes[pipe];
            const std::size_t room =
                target.capacity - std::min(target.capacity, target.data.size());
            if (room == 0)
                break; // blocked until the reader makes room
            const std::size_t n = std::min(room, chunk.bytes.size());
            target.data.append(chunk.bytes, 0, n);
            chunk.bytes.erase(0, n);
            if (chunk.bytes.empty())
                process.pending.erase(process.pending.begin());
        }
        if (!process.pending.empty())
            continue;
        process.exited = true;
        for (int pipe : process.heldReadPipes)
            --pipes[pipe].readEnds;
        for (int pipe : process.heldWritePipes)
            --pipes[pipe].writeEnds;
        process.heldReadPipes.clear();
        process.heldWritePipes.clear();
        if (process.onExit)
            process.onExit(*this);
    }
}

BOOL FakeOs::CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES attributes,
                        DWORD size) {
    if (Faulted("CreatePipe"))
        return FALSE;
    SimPipe pipe;
    pipe.capacity = size != 0 ? size : pipeCapacity;
    pipe.readEnds = 1;
    pipe.writeEnds = 1;
    pipes.push_back(pipe);
    const std::wstring id = std::to_wstring(pipes.size() - 1);
    *readPipe = NewHandle({"pipe-read", id, 0, 0});
    *writePipe = NewHandle({"pipe-write", id, 0, 0});
    if (attributes != nullptr && attributes->bInheritHandle) {
        inheritableHandles.insert(reinterpret_cast<std::uintptr_t>(*readPipe));
        inheritableHandles.insert(reinterpret_cast<std::uintptr_t>(*writePipe));
    }
    return TRUE;
}

BOOL FakeOs::SetHandleInformation(HANDLE object, DWORD mask, DWORD flags) {
    if (Faulted("SetHandleInformation"))
        return FALSE;
    if (FindHandle(object) == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    if ((mask & HANDLE_FLAG_INHERIT) != 0) {
        const auto key = reinterpret_cast<std::uintptr_t>(object);
        if ((flags & HANDLE_FLAG_INHERIT) != 0)
            inheritableHandles.insert(key);
        else
            inheritableHandles.erase(key);
    }
    return TRUE;
}

HANDLE FakeOs::GetStdHandle(DWORD stdHandle) {
    if (Faulted("GetStdHandle", std::to_wstring(static_cast<std::int32_t>(stdHandle))))
        return INVALID_HANDLE_VALUE;
    return stdHandle == STD_INPUT_HANDLE ? stdInputHandle : nullptr;
}

BOOL FakeOs::CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                            LPSECURITY_ATTRIBUTES, BOOL inheritHandles, DWORD creationFlags, LPVOID,
                            LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                            LPPROCESS_INFORMATION processInformation) {
    SimProcess process;
    if (applicationName != nullptr)
        process.applicationName = applicationName;
    if (commandLine != nullptr)
        process.commandLine = commandLine;
    if (currentDirectory != nullptr)
        process.currentDirectory = currentDirectory;
    process.key =
        commandLine != nullptr ? commandLine : (applicationName != nullptr ? applicationName : L"");
    process.inheritHandles = inheritHandles;
    process.creationFlags = creationFlags;
    if (startupInfo != nullptr) {
        process.startupFlags = startupInfo->dwFlags;
        process.showWindow = startupInfo->wShowWindow;
        process.stdInput = startupInfo->hStdInput;
        process.stdOutput = startupInfo->hStdOutput;
        process.stdError = startupInfo->hStdError;
    }
    const bool faulted = Faulted("CreateProcessW", process.key);
    processes.push_back(process);
    if (faulted)
        return FALSE;
    auto program = programs.find(process.key);
    if (program == programs.end())
        return Fail(ERROR_FILE_NOT_FOUND);

    SimProcess& started = processes.back();
    started.started = true;
    started.pending = program->second.output;
    started.exitCode = program->second.exitCode;
    started.onExit = program->second.onExit;
    // The child gets its own copy of every inheritable handle, but only when asked to.
    std::map<HANDLE, int> childPipes; // our handle -> the pipe the child's copy refers to
    if (inheritHandles) {
        for (const auto& [key, handle] : handles) {
            if (inheritableHandles.count(key) == 0)
                continue;
            started.inheritedKinds.push_back(handle.kind);
            if (!IsPipeEnd(handle))
                continue;
            const int pipe = PipeOf(handle);
            if (handle.kind == "pipe-read") {
                ++pipes[pipe].readEnds;
                started.heldReadPipes.push_back(pipe);
            } else {
                ++pipes[pipe].writeEnds;
                started.heldWritePipes.push_back(pipe);
                childPipes[reinterpret_cast<HANDLE>(key)] = pipe;
            }
        }
    }
    if (startupInfo != nullptr && (startupInfo->dwFlags & STARTF_USESTDHANDLES) != 0) {
        // A standard handle the child did not inherit is no handle in the child.
        auto out = childPipes.find(startupInfo->hStdOutput);
        auto err = childPipes.find(startupInfo->hStdError);
        started.stdOutPipe = out != childPipes.end() ? out->second : -1;
        started.stdErrPipe = err != childPipes.end() ? err->second : -1;
    }
    const std::size_t index = processes.size() - 1;
    processInformation->hProcess = NewHandle({"process", process.key, 0, 0});
    processInformation->hThread = NewHandle({"thread", process.key, 0, 0});
    processInformation->dwProcessId = static_cast<DWORD>(1000 + index * 4);
    processInformation->dwThreadId = static_cast<DWORD>(2000 + index * 4);
    processOfHandle[reinterpret_cast<std::uintptr_t>(processInformation->hProcess)] = index;
    RunPrograms();
    return TRUE;
}

BOOL FakeOs::ShellExecuteExW(LPSHELLEXECUTEINFOW info) {
    SimProcess process;
    process.viaShellExecute = true;
    process.verb = info->lpVerb != nullptr ? info->lpVerb : L"";
    process.file = info->lpFile != nullptr ? info->lpFile : L"";
    process.parameters = info->lpParameters != nullptr ? info->lpParameters : L"";
    process.directory = info->lpDirectory != nullptr ? info->lpDirectory : L"";
    process.mask = info->fMask;
    process.show = info->nShow;
    process.owner = info->hwnd;
    process.key = process.file + L" " + process.parameters;
    info->hProcess = nullptr;
    const bool faulted = Faulted("ShellExecuteExW", process.key);
    processes.push_back(process);
    if (faulted)
        return FALSE;
    if (shellExecuteError != 0)
        return Fail(shellExecuteError); // e.g. the user declined the elevation prompt
    auto program = programs.find(process.key);
    if (program == programs.end())
        return Fail(ERROR_FILE_NOT_FOUND);
    SimProcess& started = processes.back();
    started.started = true;
    started.pending = program->second.output; // into its own console window: nobody reads it
    started.exitCode = program->second.exitCode;
    started.onExit = program->second.onExit;
    if ((info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0) {
        info->hProcess = NewHandle({"process", process.key, 0, 0});
        processOfHandle[reinterpret_cast<std::uintptr_t>(info->hProcess)] = processes.size() - 1;
    }
    RunPrograms();
    return TRUE;
}

DWORD FakeOs::WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    if (Faulted("WaitForSingleObject", std::to_wstring(milliseconds)))
        return WAIT_FAILED;
    const SimHandle* waited = FindHandle(handle);
    if (waited != nullptr && (waited->kind == "worker-thread" || waited->kind == "running-process"))
        return WaitForUsersObject(*waited, milliseconds);
    SimProcess* process = ProcessForHandle(handle);
    if (process == nullptr) {
        lastError = ERROR_INVALID_HANDLE;
        return WAIT_FAILED;
    }
    if (process->exited)
        return WAIT_OBJECT_0;
    if (milliseconds == INFINITE)
        throw Deadlock("WaitForSingleObject(INFINITE) on a process that is blocked writing to a "
                       "full pipe nobody reads: the real call would never return");
    tick += milliseconds;
    return kWaitTimeout;
}

BOOL FakeOs::GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    if (Faulted("GetExitCodeProcess"))
        return FALSE;
    SimProcess* found = ProcessForHandle(process);
    if (found == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    *exitCode = found->exited ? found->exitCode : kStillActive;
    return TRUE;
}

BOOL FakeOs::ReadPipe(SimHandle& handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead) {
    if (handle.kind != "pipe-read")
        return Fail(ERROR_ACCESS_DENIED);
    pipeReadRequests.push_back(bytesToRead);
    SimPipe& pipe = pipes[PipeOf(handle)];
    if (pipe.data.empty()) {
        if (pipe.writeEnds == 0)
            return Fail(ERROR_BROKEN_PIPE);
        throw Deadlock("ReadFile on an empty pipe whose write end is still open (" +
                       std::to_string(pipe.writeEnds) +
                       " holder(s)): the real call would never return");
    }
    const std::size_t n = std::min<std::size_t>(bytesToRead, pipe.data.size());
    std::memcpy(buffer, pipe.data.data(), n);
    pipe.data.erase(0, n);
    if (bytesRead != nullptr)
        *bytesRead = static_cast<DWORD>(n);
    RunPrograms();
    return TRUE;
}

void FakeOs::OnHandleClosed(const SimHandle& handle) {
    if (!IsPipeEnd(handle))
        return;
    SimPipe& pipe = pipes[PipeOf(handle)];
    if (handle.kind == "pipe-read")
        --pipe.readEnds;
    else
        --pipe.writeEnds;
    RunPrograms();
}

DWORD FakeOs::ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
    if (Faulted("ExpandEnvironmentStringsW", source))
        return 0;
    const std::wstring text = source;
    std::wstring expanded;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t close = text[i] == L'%' ? text.find(L'%', i + 1) : std::wstring::npos;
        if (close != std::wstring::npos) {
            const std::wstring name = text.substr(i + 1, close - i - 1);
            auto it = std::find_if(environment.begin(), environment.end(), [&](const auto& e) {
                return SameTextIgnoringCase(e.first, name);
            });
            if (it != environment.end()) {
                expanded += it->second;
                i = close + 1;
                continue;
            }
        }
        expanded += text[i++];
    }
    const DWORD needed = static_cast<DWORD>(expanded.size() + 1);
    if (destination != nullptr && size >= needed) {
        std::copy(expanded.begin(), expanded.end(), destination);
        destination[expanded.size()] = L'\0';
    }
    return needed;
}

UINT FakeOs::GetSystemDirectoryW(LPWSTR buffer, UINT size) {
    if (Faulted("GetSystemDirectoryW"))
        return 0;
    const UINT length = static_cast<UINT>(systemDirectory.size());
    if (buffer == nullptr || size <= length)
        return length + 1;
    std::copy(systemDirectory.begin(), systemDirectory.end(), buffer);
    buffer[length] = L'\0';
    return length;
}
