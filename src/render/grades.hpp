#pragma once

// The colour grades a plan may name, as FFmpeg filter text for the film's yuv420p frames.

#include <string>
#include <string_view>

namespace cinevola {

// The grade's filter text; empty for "none". The text may hold a small graph (the vignette's
// mask), so it goes into a chain as one piece: its first filter takes the chain's frames and its
// last one gives them on. Raises EngineFailure "plan_invalid" for an unknown name.
std::string grade_filter(std::string_view grade);

}  // namespace cinevola
