#pragma once

// Leaves this process only a given number of free file descriptors, by
// lowering its open-file limit to just above them, until the object goes:
// the way to reach the code that handles a pipe that cannot be made. New
// descriptors take the lowest free numbers, so the free ones counted below
// the limit are exactly the ones left to open.

#include <fcntl.h>
#include <sys/resource.h>

#include <stdexcept>

namespace quoll::test {

class FewDescriptors {
public:
    explicit FewDescriptors(int free)
    {
        if (::getrlimit(RLIMIT_NOFILE, &m_saved) != 0)
            throw std::runtime_error("getrlimit failed");
        rlim_t limit = 0;
        for (int left = free; left > 0; ++limit) {
            if (::fcntl(static_cast<int>(limit), F_GETFD) == -1)
                --left;
        }
        rlimit lowered = m_saved;
        lowered.rlim_cur = limit;
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            throw std::runtime_error("setrlimit failed");
    }
    ~FewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    FewDescriptors(const FewDescriptors&) = delete;
    FewDescriptors& operator=(const FewDescriptors&) = delete;

private:
    rlimit m_saved {};
};

}
