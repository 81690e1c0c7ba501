#pragma once
// A peak meter word that the audio thread raises and a reader takes with an
// exchange against 0.
#include <atomic>

namespace qv::fx
{

// Never lowers the value, so a clearing by the reader in between is kept.
inline void raisePeak (std::atomic<float>& peak, float v) noexcept
{
    auto current = peak.load (std::memory_order_relaxed);

    while (v > current && ! peak.compare_exchange_weak (current, v, std::memory_order_relaxed))
    {
    }
}

} // namespace qv::fx
