#include "QvFx/Oversampler.h"

#include "QvFx/Halfband.h"

#include <vector>

namespace qv::fx
{

OversamplerMore::OversamplerMore()
{
    // Built by the first one constructed, shared by all, freed at exit.
    static const std::vector<double> kernel = halfband (reach, beta);
    hb3 = kernel.data();
}

} // namespace qv::fx
