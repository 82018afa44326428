#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "locked.h"

namespace app {

// Shared application state keyed by type: each entry is one `Locked<T>`
// registered once at start-up and alive for the whole process. Registering
// a type twice is a programming error and stops the program.
class StateRegistry {
public:
    template<typename T, typename... Args>
    void manage(Args&&... args)
    {
        std::lock_guard guard(m_mutex);
        auto [it, inserted] = m_entries.try_emplace(std::type_index(typeid(T)));
        if (!inserted) {
            std::fprintf(stderr, "state of type %s registered twice\n", typeid(T).name());
            std::abort();
        }
        it->second = std::make_shared<Locked<T>>(std::forward<Args>(args)...);
    }

    // The entry for T, or nullptr when none was registered.
    template<typename T>
    std::shared_ptr<Locked<T>> state() const
    {
        std::lock_guard guard(m_mutex);
        auto it = m_entries.find(std::type_index(typeid(T)));
        if (it == m_entries.end())
            return nullptr;
        return std::static_pointer_cast<Locked<T>>(it->second);
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_entries; // guarded by m_mutex
};

}
