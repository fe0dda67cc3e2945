#pragma once
// Who a running process is, as the holding of a station's name records it: host name, boot
// (the kernel's boot id: a reboot or another machine gives another), and process (pid and
// start time, so a reused pid is not taken for the old process). Random tokens and nonces.
#include <cstddef>
#include <string>

struct TProcessIdentity {
    std::string host, boot, process;
};

TProcessIdentity ThisProcess();
// Whether `process` (as ThisProcess writes it) runs on this machine in this boot.
bool ProcessAlive(const std::string& process);
// 32 random hexadecimal digits from the kernel.
std::string RandomToken();
// `size` random bytes from the system (getrandom, BCryptGenRandom); false when it has none.
bool SystemRandom(unsigned char* bytes, size_t size);
