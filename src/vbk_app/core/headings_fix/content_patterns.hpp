// Private to headings_fix: the compiled patterns of the content recognisers,
// each defined beside the function that uses it, gathered by
// _content_patterns() for the tests that hold them to Python's re; and the
// element tests that the recognisers and the punctuation pass share.
#pragma once

#include "pyc/re.hpp"
#include "xml/xml.hpp"

namespace headings_fix::patterns {

const pyc::re::Pattern& toc_style_name();   // classify.cpp
const pyc::re::Pattern& cap_table();        // captions.cpp
const pyc::re::Pattern& cap_figure();
const pyc::re::Pattern& en_tbl_start();
const pyc::re::Pattern& en_fig_start();
const pyc::re::Pattern& keywords_space();   // references.cpp
const pyc::re::Pattern& ref_num();

}  // namespace headings_fix::patterns

namespace headings_fix {

// The elements below a paragraph that make it a contents-field paragraph (a
// w:instrText naming TOC) or an image paragraph (_has_image's containers).
bool is_toc_instruction(const xml::Element* el);
bool is_image_container(const xml::Element* el);
// _has_image(p) || _para_has_toc_field(p) in one walk of the paragraph.
bool _has_image_or_toc_field(const xml::Element* p);

}  // namespace headings_fix
