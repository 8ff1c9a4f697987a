// Prints the toolkit's document view of a thesis as one JSON object, for the
// reader that holds it to Word's rules (tests/oracle/view_reader.py):
// "view_dump THESIS.docx". Built in the build tree for the tests; not part of
// the installed program.
#include <csignal>
#include <cstddef>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

using pyc::json::Json;

// The name under which the reader knows a paragraph's place.
std::string_view place_name(zudovudud::Place place) {
  switch (place) {
    case zudovudud::Place::kBody:
      return "body";
    case zudovudud::Place::kTableCell:
      return "table_cell";
    case zudovudud::Place::kTextBox:
      return "text_box";
    case zudovudud::Place::kFallback:
      return "fallback";
  }
  return "unknown";
}

// {"paragraphs": [{"index", "place", "role", "outline_level" (null: none),
// "text", "labelled" (only with a numbering label), "runs": [{"text",
// "east_asia", "sz" (null: none)}]}]} for the view
// of every paragraph of `view`, in its order.
Json view_json(const zudovudud::DocumentView& view) {
  Json paras = Json::array();
  for (std::size_t i = 0; i < view.size(); ++i) {
    const zudovudud::ParaView& para = view[i];
    Json runs = Json::array();
    for (const zudovudud::RunView& run : para.runs) {
      runs.push_back(Json{{"text", run.text},
                          {"east_asia", run.format.east_asia},
                          {"sz", run.format.sz ? Json(*run.format.sz) : Json(nullptr)}});
    }
    Json entry{{"index", i},
               {"place", place_name(para.place)},
               {"role", zudovudud::role_name(para.role)},
               {"outline_level", para.outline_level ? Json(*para.outline_level) : Json(nullptr)},
               {"text", para.text}};
    if (para.numbering) entry["labelled"] = std::string(para.labelled);
    entry["runs"] = std::move(runs);
    paras.push_back(std::move(entry));
  }
  return Json{{"paragraphs", std::move(paras)}};
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc != 2) {
    std::cerr << "usage: view_dump THESIS.docx\n";
    return 2;
  }
  try {
    zudovudud::Package package(argv[1]);
    const xml::Element* root = package.main();
    const zudovudud::StyleMap& styles = package.styles();
    const std::vector<zudovudud::ParaRecord> records = zudovudud::paragraphs(root, &styles);
    const zudovudud::DocumentView view(root, records, styles, package.part_root("word/styles.xml"),
                                       package.part_root("word/numbering.xml"),
                                       package.part_root("word/theme/theme1.xml"));
    std::cout << pyc::json::dumps(view_json(view)) << "\n";
    std::cout.flush();
    return 0;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << pyc::describe(e) << "\n";
    return 1;
  }
}
