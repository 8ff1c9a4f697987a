// A thesis built from literal parts for the format checker: a cover, an
// abstract, a Word table of contents (TOC field, table-of-contents styles
// under the ids a Chinese Word gives them, a contents line 参考文献……45),
// numbered chapters with a gap, sections with a gap, a boxed and a
// three-line table, a caption, half-width punctuation beside Chinese text, a
// reference list with a gap and an entry without a year, and
// acknowledgements. Also a small template whose comments state heading,
// body and page requirements.
#pragma once

#include <filesystem>
#include <string>

#include "support/fixtures.hpp"

namespace qmtest {

inline std::string ck_content_types() {
  return content_types_xml(
      "<Default Extension=\"png\" ContentType=\"image/png\"/>",
      "<Override PartName=\"/word/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>");
}

// `toc1` and `toc2` are the style ids of the contents levels: "11" and "21"
// in a Chinese Word (named "toc 1", "toc 2"), "TOC1" and "TOC2" in others.
inline std::string ck_styles(const std::string& toc1 = "11", const std::string& toc2 = "21") {
  return w_part("styles",
                "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"a\"><w:name w:val=\"Normal\"/>"
                "<w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:eastAsia=\"宋体\" w:hAnsi=\"Times New Roman\"/>"
                "<w:sz w:val=\"24\"/></w:rPr></w:style>"
                "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
                "<w:basedOn w:val=\"a\"/><w:pPr><w:jc w:val=\"center\"/><w:outlineLvl w:val=\"0\"/></w:pPr>"
                "<w:rPr><w:rFonts w:eastAsia=\"黑体\"/><w:b/><w:sz w:val=\"32\"/></w:rPr></w:style>"
                "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/>"
                "<w:basedOn w:val=\"a\"/><w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr>"
                "<w:rPr><w:rFonts w:eastAsia=\"黑体\"/><w:b/><w:sz w:val=\"28\"/></w:rPr></w:style>"
                "<w:style w:type=\"paragraph\" w:styleId=\"" + toc1 + "\"><w:name w:val=\"toc 1\"/>"
                "<w:basedOn w:val=\"a\"/></w:style>"
                "<w:style w:type=\"paragraph\" w:styleId=\"" + toc2 + "\"><w:name w:val=\"toc 2\"/>"
                "<w:basedOn w:val=\"a\"/><w:pPr><w:ind w:leftChars=\"200\"/></w:pPr></w:style>"
                "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/></w:style>");
}

inline std::string ck_font(const std::string& east_asia, int half_points) {
  return "<w:rFonts w:eastAsia=\"" + east_asia + "\"/><w:sz w:val=\"" + std::to_string(half_points) + "\"/>";
}

inline const std::string kCkIndent = "<w:ind w:firstLineChars=\"200\" w:firstLine=\"480\"/>";
inline const std::string kCkCenter = "<w:jc w:val=\"center\"/>";

// A table of three rows and two columns; boxed: every edge and inner line,
// else a top and a bottom rule only.
inline std::string ck_table(bool boxed) {
  const std::string edge = " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>";
  const std::string borders = boxed ? "<w:top" + edge + "<w:left" + edge + "<w:bottom" + edge + "<w:right" + edge +
                                          "<w:insideH" + edge + "<w:insideV" + edge
                                    : "<w:top" + edge + "<w:bottom" + edge;
  auto row = [](const std::string& a, const std::string& b) {
    return "<w:tr><w:tc>" + w_para(a) + "</w:tc><w:tc>" + w_para(b) + "</w:tc></w:tr>";
  };
  return "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders>" +
         borders + "</w:tblBorders></w:tblPr><w:tblGrid><w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"3000\"/></w:tblGrid>" +
         row("项目", "数值") + row("甲", "1") + row("乙", "2") + "</w:tbl>";
}

// The contents list: a TOC field whose first entry shares the paragraph of
// the field's start, entries in the two contents styles, and the field's end.
inline std::string ck_toc(const std::string& toc1, const std::string& toc2) {
  auto entry = [&](const std::string& style, const std::string& text, const std::string& tail = "") {
    return "<w:p><w:pPr><w:pStyle w:val=\"" + style + "\"/><w:tabs><w:tab w:val=\"right\" w:leader=\"dot\" "
           "w:pos=\"8296\"/></w:tabs></w:pPr><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>" + tail +
           "</w:p>";
  };
  const std::string field_start =
      "<w:p><w:pPr><w:pStyle w:val=\"" + toc1 + "\"/></w:pPr><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
      "<w:r><w:instrText xml:space=\"preserve\"> TOC \\o \"1-3\" \\h \\z \\u </w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>第一章 绪论</w:t></w:r><w:r><w:tab/></w:r>"
      "<w:r><w:t>1</w:t></w:r></w:p>";
  return field_start + entry(toc2, "1.1 研究背景,意义\t1") + entry(toc1, "第二章 方法\t3") +
         entry(toc1, "第四章 结论\t8") + entry(toc1, "参考文献……45") +
         entry(toc1, "致谢……46", "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>");
}

inline std::string ck_thesis_body(const std::string& toc1 = "11", const std::string& toc2 = "21") {
  const std::string hei32 = ck_font("黑体", 32);
  const std::string song24 = ck_font("宋体", 24);
  return w_para("XX大学本科毕业论文", "", kCkCenter, ck_font("黑体", 44)) +
         w_para("论文题目：学位论文格式检查方法研究", "", kCkCenter, ck_font("楷体", 32)) +
         w_para("作者姓名：张三") + w_para("指导教师：李四 教授") + w_para("2024年6月", "", kCkCenter) +
         w_para("摘要", "", kCkCenter, hei32) +
         w_para("本文研究学位论文的格式检查方法,提出一种自动检查流程.", "", kCkIndent, song24) +
         w_para("关键词：格式检查；学位论文", "", "", ck_font("黑体", 24)) +
         w_para("目  录", "", kCkCenter, hei32) + ck_toc(toc1, toc2) +
         w_para("第一章 绪论", "Heading1") +
         w_para("本章介绍研究背景,并给出论文的结构安排.", "", kCkIndent, song24) +
         w_para("1.1 研究背景", "Heading2") +
         w_para("近年来，学位论文的格式要求日益严格，人工检查费时费力。", "", kCkIndent, song24) +
         w_para("1.2 研究意义", "Heading2") +
         w_para("自动检查可以减少返工，详见附录,这里不再赘述。", "", "", song24) +
         w_para("1.4 论文结构", "Heading2") + w_para("本文共四章。", "", kCkIndent, song24) +
         w_para("第二章 方法", "", kCkCenter, hei32) +
         w_para("表2-1 实验数据", "", kCkCenter, ck_font("宋体", 21)) + ck_table(true) +
         w_para("实验设置如上表所示。", "", kCkIndent, song24) + ck_table(false) +
         w_para("第四章 结论", "Heading1") + w_para("本文完成了格式检查方法的设计与实现。", "", "", song24) +
         w_para("参考文献", "", kCkCenter, hei32) +
         w_para("[1] 张三. 论文格式研究[J]. 图书馆学报, 2020, 12(3): 1-10.", "", "", ck_font("宋体", 21)) +
         w_para("[2] Smith J. Thesis Formatting[M]. Beijing: Press, 2019.") +
         w_para("[4] 王五. 无年份的专著[M]. 北京: 出版社.") + w_para("致谢", "", kCkCenter, hei32) +
         w_para("感谢导师的悉心指导。", "", kCkIndent, "<w:rFonts w:eastAsia=\"宋体\"/><w:sz w:val=\"12pt\"/>") +
         "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1701\" w:right=\"1701\" "
         "w:bottom=\"1134\" w:left=\"1701\" w:header=\"851\" w:footer=\"992\" w:gutter=\"0\"/></w:sectPr>";
}

// Writes the thesis; `toc1`/`toc2` as for ck_styles.
inline void make_checker_thesis(const std::filesystem::path& path, const std::string& toc1 = "11",
                                const std::string& toc2 = "21") {
  make_package(path, {
                         {"[Content_Types].xml", ck_content_types()},
                         {"_rels/.rels", kPackageRels},
                         {"word/document.xml", w_document(ck_thesis_body(toc1, toc2))},
                         {"word/styles.xml", ck_styles(toc1, toc2)},
                         {"word/media/image1.png", std::string("\x89PNG\r\n\x1a\n", 8)},
                     });
}

// A small template: heading styles that its headings use, a body style, and
// comments on the level-1 and level-2 headings, the body and the page.
inline void make_checker_template(const std::filesystem::path& path) {
  const std::string styles = w_part(
      "styles",
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
      "<w:pPr><w:ind w:firstLineChars=\"200\"/></w:pPr>"
      "<w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:eastAsia=\"宋体\"/><w:sz w:val=\"24\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
      "<w:basedOn w:val=\"Normal\"/><w:pPr><w:jc w:val=\"center\"/></w:pPr>"
      "<w:rPr><w:rFonts w:eastAsia=\"黑体\"/><w:b/><w:sz w:val=\"32\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/>"
      "<w:basedOn w:val=\"Normal\"/><w:rPr><w:rFonts w:eastAsia=\"黑体\"/><w:b/><w:sz w:val=\"28\"/></w:rPr>"
      "</w:style>");
  auto commented = [](int id, const std::string& text, const std::string& style) {
    const std::string sid = std::to_string(id);
    return "<w:p>" + (style.empty() ? std::string() : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>") +
           "<w:commentRangeStart w:id=\"" + sid + "\"/><w:r><w:t>" + text + "</w:t></w:r><w:commentRangeEnd w:id=\"" +
           sid + "\"/><w:r><w:commentReference w:id=\"" + sid + "\"/></w:r></w:p>";
  };
  const std::string body = commented(0, "第一章 绪论", "Heading1") + commented(1, "1.1 研究背景", "Heading2") +
                           commented(2, "这是正文段落，正文用宋体小四号。", "") + w_para("第二章 方法", "Heading1") +
                           w_para("2.1 方法概述", "Heading2") + w_para("方法的正文。") +
                           "<w:sectPr><w:pgMar w:top=\"1417\" w:right=\"1417\" w:bottom=\"1417\" w:left=\"1701\"/></w:sectPr>";
  auto comment = [](int id, const std::string& text) {
    return "<w:comment w:id=\"" + std::to_string(id) + "\" w:author=\"教务处\"><w:p><w:r><w:t>" + text +
           "</w:t></w:r></w:p></w:comment>";
  };
  const std::string comments = w_part(
      "comments", comment(0, "一级标题：黑体三号，居中。") + comment(1, "二级标题：黑体四号。") +
                      comment(2, "正文：宋体小四号，首行缩进2字符，行距固定值20磅。") +
                      comment(3, "页边距：上—2.5 cm，下—2.5 cm，左—3.0 cm，右—2.5 cm"));
  make_package(path, {
                         {"[Content_Types].xml", ck_content_types()},
                         {"_rels/.rels", kPackageRels},
                         {"word/document.xml", w_document(body)},
                         {"word/styles.xml", styles},
                         {"word/comments.xml", comments},
                     });
}

}  // namespace qmtest
