// The extent of the frames the analysis takes: every image reaches it as 480 x 640 frames.
#pragma once

namespace tavlo {

inline constexpr int kFrameRows = 480;
inline constexpr int kFrameCols = 640;

} // namespace tavlo
