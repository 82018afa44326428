/*
 * Adds and removes observers by editing a copy of the list and swapping the pointer under the
 * mutex, so a list already picked up stays as it was.
 */
#include "link_observers.h"

#include <algorithm>

namespace app {

void LinkObservers::add(std::shared_ptr<LinkObserver> observer)
{
    std::lock_guard guard(m_mutex);
    auto list = std::make_shared<List>(*m_list);
    list->push_back(std::move(observer));
    m_list = std::move(list);
}

void LinkObservers::remove(LinkObserver const* observer)
{
    std::lock_guard guard(m_mutex);
    auto list = std::make_shared<List>(*m_list);
    std::erase_if(*list, [&](auto const& entry) { return entry.get() == observer; });
    m_list = std::move(list);
}

std::shared_ptr<LinkObservers::List const> LinkObservers::current() const
{
    std::lock_guard guard(m_mutex);
    return m_list;
}

void LinkObservers::link_opened(std::string_view port_name) const
{
    for (auto const& observer : *current())
        observer->link_opened(port_name);
}

void LinkObservers::received(std::span<std::uint8_t const> bytes) const
{
    // Holding the pointer keeps the list and its observers alive through the loop; one removed
    // meanwhile can still get this chunk.
    auto const list = current();
    for (auto const& observer : *list)
        observer->received(bytes);
}

}
