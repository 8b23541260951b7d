// Result files: the field formats, and the staging that makes a set of outputs appear complete
// or not at all.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/field.hpp"

namespace tavlo {

enum class Format { Csv, Json, Npy, Vtk, Png, Svg, Pdf };

// The format named by a file's extension (case-insensitive), if any.
std::optional<Format> formatOfPath(const std::filesystem::path& path);
// The format named by a word such as "csv" or "png".
std::optional<Format> formatOfName(const std::string& name);
const char* extensionOf(Format f); // ".csv", ...
bool isPlotFormat(Format f);

// Shortest text that reads back as the same double; "NaN", "Inf", "-Inf" for the others.
std::string formatNumber(double v);

std::string renderCsv(const Field& field);
std::string renderJson(const Field& field, const RunInfo& info);
std::string renderNpy(const Field& field);
std::string renderVtk(const Field& field);
// The text or bytes of a field format (not a plot format).
std::string renderField(Format f, const Field& field, const RunInfo& info);

// Files are written under temporary names beside their targets and renamed into place only by
// commit(), all together; whatever is not committed is removed when the set is destroyed.
class OutputSet {
public:
  OutputSet() = default;
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;
  ~OutputSet();

  // Throws IoError when the target's directory does not exist or is not writable.
  static void checkTarget(const std::filesystem::path& target);

  // A fresh temporary path beside `target`, created empty; the caller fills it.
  std::filesystem::path stage(const std::filesystem::path& target);
  void stageContent(const std::filesystem::path& target, const std::string& bytes);
  void commit();
  void discard();

  const std::vector<std::filesystem::path>& targets() const { return targets_; }

private:
  std::vector<std::filesystem::path> targets_, temporaries_;
};

} // namespace tavlo
