#pragma once
// This thread as a user who may not read another user's private file: root without the
// capabilities that pass over file permissions (they stay permitted, and come back when the
// object goes). ok() is false when this process is no root or may not change them.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class NotPassingOverPermissions {
public:
    NotPassingOverPermissions() {
        if (::geteuid() != 0 || ::syscall(SYS_capget, &head_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) lowered[cap / 32].effective &= ~(1u << (cap % 32));
        ok_ = ::syscall(SYS_capset, &head_, lowered) == 0;
    }
    ~NotPassingOverPermissions() {
        if (ok_) ::syscall(SYS_capset, &head_, saved_);
    }
    NotPassingOverPermissions(const NotPassingOverPermissions&) = delete;
    NotPassingOverPermissions& operator=(const NotPassingOverPermissions&) = delete;
    bool ok() const { return ok_; }

private:
    __user_cap_header_struct head_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool ok_ = false;
};
