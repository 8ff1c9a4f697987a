// A template document built from literal parts: custom and built-in heading
// styles, a table of contents, structural pages, a three-line and a boxed
// table, a reference list, and comments on headings, body, abstract,
// keywords, references and the page.
#pragma once

#include <string>

#include "support/fixtures.hpp"

namespace qmtest {

inline std::string tpl_styles() {
  return w_part("styles", R"(
<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val="21"/></w:rPr></w:rPrDefault></w:docDefaults>
<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/>
<w:pPr><w:spacing w:line="360" w:lineRule="auto"/><w:ind w:firstLineChars="200" w:firstLine="480"/><w:jc w:val="both"/></w:pPr>
<w:rPr><w:rFonts w:ascii="Times New Roman" w:eastAsia="宋体" w:hAnsi="Times New Roman"/><w:sz w:val="24"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/>
<w:pPr><w:spacing w:before="480" w:after="360"/><w:jc w:val="center"/><w:outlineLvl w:val="0"/></w:pPr>
<w:rPr><w:rFonts w:eastAsia="黑体"/><w:b/><w:sz w:val="32"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Heading2"><w:name w:val="heading 2"/><w:basedOn w:val="Normal"/>
<w:pPr><w:spacing w:before="240" w:after="240" w:line="400" w:lineRule="exact"/></w:pPr>
<w:rPr><w:rFonts w:eastAsia="黑体" w:ascii="Arial"/><w:b/><w:sz w:val="28"/></w:rPr></w:style>
<w:style w:type="paragraph" w:customStyle="1" w:styleId="Chapter"><w:name w:val="标题 1 论文章"/><w:basedOn w:val="Heading1"/>
<w:pPr><w:jc w:val="center"/></w:pPr><w:rPr><w:rFonts w:eastAsia="黑体" w:hAnsi="黑体"/><w:sz w:val="30"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="BodyText3"><w:name w:val="Body Text 3"/><w:basedOn w:val="Normal"/>
<w:rPr><w:sz w:val="16"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="TOC1"><w:name w:val="toc 1"/><w:basedOn w:val="Normal"/></w:style>
<w:style w:type="table" w:styleId="TableGrid"><w:name w:val="Table Grid"/></w:style>
)");
}

inline std::string tpl_table(bool boxed) {
  const std::string edge = R"( w:val="single" w:sz="4" w:space="0" w:color="auto"/>)";
  std::string borders = boxed ? "<w:tblBorders><w:top" + edge + "<w:left" + edge + "<w:bottom" + edge +
                                    "<w:right" + edge + "<w:insideH" + edge + "<w:insideV" + edge +
                                    "</w:tblBorders>"
                              : "<w:tblBorders><w:top w:val=\"single\" w:sz=\"12\" w:space=\"0\" w:color=\"auto\"/>"
                                "<w:bottom w:val=\"single\" w:sz=\"12\" w:space=\"0\" w:color=\"auto\"/>"
                                "</w:tblBorders>";
  auto cell = [&](const std::string& t, bool header) {
    std::string tc = "<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/>";
    if (header && !boxed)
      tc += "<w:tcBorders><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"0\" w:color=\"auto\"/></w:tcBorders>";
    return tc + "</w:tcPr>" + w_para(t) + "</w:tc>";
  };
  return "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/>" + borders +
         "</w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>"
         "<w:tr>" + cell("项目", true) + cell("数值", true) + "</w:tr>"
         "<w:tr>" + cell("甲", false) + cell("1", false) + "</w:tr>"
         "<w:tr>" + cell("乙", false) + cell("2", false) + "</w:tr></w:tbl>";
}

inline std::string tpl_body() {
  const std::string bold_center = "<w:jc w:val=\"center\"/>";
  const std::string hei = "<w:rFonts w:eastAsia=\"黑体\"/><w:b/><w:sz w:val=\"32\"/>";
  const std::string toc_field =
      "<w:p><w:pPr><w:pStyle w:val=\"TOC1\"/></w:pPr><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
      "<w:r><w:instrText xml:space=\"preserve\"> TOC \\o \"1-3\" \\h \\z \\u </w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>第一章 绪论\t1</w:t></w:r></w:p>";
  return w_para("摘  要", "", bold_center, hei) +
         w_para("本文研究学位论文的格式规范，提出一种自动检查方法。", "", "",
                  "<w:rFonts w:eastAsia=\"宋体\"/><w:sz w:val=\"24\"/>") +
         w_para("关键词：格式；论文", "", "", "<w:rFonts w:eastAsia=\"黑体\"/><w:b/>") +
         w_para("ABSTRACT", "", bold_center, "<w:rFonts w:ascii=\"Times New Roman\"/><w:b/><w:sz w:val=\"32\"/>") +
         w_para("This thesis studies the formatting of theses.", "", "",
                  "<w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\"/><w:sz w:val=\"24\"/>") +
         w_para("目  录", "", bold_center, hei) + toc_field +
         w_para("参考文献\t45", "TOC1") + w_para("致谢……………………46") +
         w_para("第一章 绪论", "Chapter") +
         w_para("这是正文段落，正文用宋体小四号。") +
         w_para("1.1 研究背景", "Heading2") +
         w_para("研究背景的正文。") + tpl_table(false) +
         w_para("第二章 方法", "Chapter") + w_para("方法的正文。") + tpl_table(true) +
         w_para("2.1 方法概述", "Heading2") +
         w_para("第三章 结论", "Heading1") + w_para("结论的正文。") +
         w_para("参考文献", "", bold_center, hei) +
         w_para("（此处为填写说明，请删除）", "", "", "<w:color w:val=\"0000FF\"/>") +
         w_para("[1] 张三. 论文格式研究[J]. 图书馆学报, 2020, 12(3): 1-10.", "",
                  "<w:ind w:hanging=\"420\" w:left=\"420\"/>", "<w:rFonts w:eastAsia=\"宋体\"/><w:sz w:val=\"21\"/>") +
         w_para("  [2] Smith J. Thesis Formatting[M]. Beijing: Press, 2019.") +
         w_para("［3］ 全角括号的条目") +
         w_para("致  谢", "", bold_center, hei) +
         w_para("感谢导师的指导。", "", "<w:ind w:firstLineChars=\"200\"/>") +
         "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
         "<w:pgMar w:top=\"1440\" w:right=\"1418\" w:bottom=\"1440\" w:left=\"1701\" w:header=\"851\" "
         "w:footer=\"992\" w:gutter=\"0\"/></w:sectPr>";
}

inline std::string tpl_comments(const std::string& ns = kW) {
  const char* texts[] = {
      "一级标题：黑体小三号，加粗，居中，大纲级别1级，段前24磅，段后18磅，单倍行距。",
      "正文：中文字体为宋体，西文字体为Times New Roman，小四号，两端对齐，首行缩进2字符，大纲级别正文文本，固定值20磅。",
      "页边距：上—2.5 cm，下—2.5 cm，左—3.0 cm，右—2.5 cm；页眉1.5cm，页脚1.75cm",
      "摘要：宋体小四号，首行缩进2个字符",
      "关键词：黑体小四号，加粗",
      "参考文献标题黑体小三号，居中。参考文献内容：宋体五号，悬挂缩进0.74厘米",
      "二级标题：黑体四号，不加粗",
      "请按学校要求填写",
  };
  std::string x;
  int id = 0;
  for (const char* t : texts) {
    x += "<w:comment w:id=\"" + std::to_string(id++) + "\" w:author=\"教务处\" w:initials=\"J\">"
         "<w:p><w:r><w:t>" + std::string(t) + "</w:t></w:r></w:p></w:comment>";
  }
  return w_part("comments", x, ns);
}

// Writes the template; `with_styles` / `with_comments` leave those parts out,
// `comments_ns` puts the comments in another namespace.
inline void make_template(const std::filesystem::path& path, bool with_styles = true,
                          bool with_comments = true, const std::string& comments_ns = kW) {
  Parts parts = {
      {"[Content_Types].xml", content_types_xml()},
      {"_rels/.rels", kPackageRels},
      {"word/document.xml", w_document(tpl_body())},
  };
  if (with_styles) parts.emplace_back("word/styles.xml", tpl_styles());
  if (with_comments) parts.emplace_back("word/comments.xml", tpl_comments(comments_ns));
  make_package(path, parts);
}

}  // namespace qmtest
