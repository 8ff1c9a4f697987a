"""Writes manual_profile_cases.tsv, which test_gui_forms reads.

Run with /usr/bin/python3 -I -S -X utf8 tests/oracle/gen_manual_profile.py [out_dir].
Each case is a set of manual form values and the profile the builder must give
for it, written here as a Python literal (integers and floats kept apart, keys
in the builder's order); Python's json.dumps(..., ensure_ascii=False, indent=2)
is the text the builder's profile must serialise to. Columns:
  name      the case's name
  values    the form values (JSON, one line)
  profile   the expected text (a JSON string)
"""

import json
import os
import sys

GB = {'style': 'gb7714', 'format': 'sequential'}
TNR = 'Times New Roman'


def profile(levels, page=None):
    p = {
        'source': '手动填写格式',
        'manual': True,
        'comment_count': 0,
        'headingStyles': {d: {'styleId': 'Heading' + d, 'name': '标题 ' + d} for d in '123'},
        'levels': levels,
    }
    if page is not None:
        p['spec'] = {'page': page}
    return p


def ref(**d):
    out = dict(d)
    out.update(GB)
    return out


CASES = [
    ('empty', {}, profile({'reference': dict(GB)})),
    ('global_en_font_only', {'global_en_font': TNR},
     profile({k: {'en_font': TNR} for k in ['1', '2', '3', 'body', 'abstract_title', 'abstract',
                                              'reference_heading']} | {'reference': ref(en_font=TNR)})),
    ('global_en_font_with_default_box', {'global_en_font': TNR, 'ref_use_default': True},
     profile({k: {'en_font': TNR} for k in ['1', '2', '3', 'body', 'abstract_title', 'abstract']}
             | {'reference': dict(GB)})),
    ('own_en_font_wins', {'global_en_font': TNR, '2_en_font': 'Arial', 'ref_i_en_font': 'Calibri',
                          'ref_use_default': False},
     profile({'1': {'en_font': TNR}, '2': {'en_font': 'Arial'}, '3': {'en_font': TNR},
              'body': {'en_font': TNR}, 'abstract_title': {'en_font': TNR}, 'abstract': {'en_font': TNR},
              'reference_heading': {'en_font': TNR}, 'reference': ref(en_font='Calibri')})),
    ('sizes_by_name_and_points',
     {'1_size': '小四', '2_size': '初号', '3_size': '五号', 'body_size': '小六', 'abs_t_size': '八号',
      'abs_size': '10.5', 'ref_t_size': '7.3', 'ref_i_size': '0'},
     profile({'1': {'sz': 24, 'size': '小四'}, '2': {'sz': 84, 'size': '初号'}, '3': {'sz': 21, 'size': '五号'},
              'body': {'sz': 13, 'size': '小六'}, 'abstract_title': {'sz': 10, 'size': '八号'},
              'abstract': {'sz': 21, 'size': '10.5'}, 'reference_heading': {'sz': 14, 'size': '7.3'},
              'reference': dict(GB)})),
    ('sizes_at_the_edges',
     {'1_size': '七号', '2_size': '10.3', '3_size': '小七', 'body_size': '１２', 'abs_t_size': '-5',
      'abs_size': '1e400', 'ref_t_size': 'nan', 'ref_i_size': '4e18', 'ref_use_default': False},
     profile({'1': {'sz': 11, 'size': '七号'}, '2': {'sz': 20, 'size': '10.3'},
              'body': {'sz': 24, 'size': '１２'}, 'abstract_title': {'sz': -10, 'size': '-5'},
              'reference': ref(sz=8000000000000000000, size='4e18')})),
    ('sizes_without_half_points',
     {'1_size': '5e18', '2_size': '-5e18', '3_size': 'inf', 'body_size': '-Infinity', 'abs_size': '0.4',
      'abs_t_size': '小八', 'ref_t_size': '12磅'},
     profile({'reference': dict(GB)})),
    ('line_types',
     {'1_line_type': '单倍行距', '1_line_val': '20', '2_line_type': '2倍行距', '2_line_val': '20',
      '3_line_type': '固定值(磅)', '3_line_val': '20', 'body_line_type': '最小值(磅)',
      'abs_line_type': '1.5倍行距', 'ref_i_line_type': '1.5倍行距'},
     profile({'1': {'line_rule': 'single', 'line_val': 240}, '2': {'line_rule': 'auto', 'line_val': 480},
              '3': {'line_rule': 'exact', 'line_val': 20.0}, 'abstract': {'line_rule': 'auto', 'line_val': 360},
              'reference': ref(line_rule='auto', line_val=360)})),
    ('line_values_at_the_edges',
     {'1_line_type': '固定值(磅)', '1_line_val': '0', '2_line_type': '最小值(磅)', '2_line_val': '12磅',
      '3_line_type': '固定', '3_line_val': '-3', 'body_line_type': '最小', 'body_line_val': '1_000',
      'abs_line_val': '20', 'ref_i_line_type': '其它', 'ref_i_line_val': '20', 'ref_use_default': False,
      'ref_t_zh_font': '黑体'},
     profile({'1': {'line_rule': 'exact', 'line_val': 0.0}, '3': {'line_rule': 'exact', 'line_val': -3.0},
              'body': {'line_rule': 'atLeast', 'line_val': 1000.0}, 'reference_heading': {'zh_font': '黑体'},
              'reference': dict(GB)})),
    ('line_values_not_finite',
     {'1_line_type': '固定值(磅)', '1_line_val': 'Infinity', '2_line_type': '最小值(磅)', '2_line_val': 'NaN',
      '3_line_type': '固定值(磅)', '3_line_val': '-inf', 'body_line_type': '最小值(磅)', 'body_line_val': '1e999'},
     profile({'reference': dict(GB)})),
    ('spacing_numbers',
     {'1_before': '0', '1_after': 'abc', '2_before': '1e1', '2_after': '-2', '3_before': '１２',
      '3_after': '5.', 'body_indent': '.5', 'page_top': ' 1.5 ', 'page_bottom': '\u30002\u3000',
      'page_left': '1e-400', 'page_right': '+3_0'},
     profile({'1': {'before_pt': 0.0}, '2': {'before_pt': 10.0, 'after_pt': -2.0},
              '3': {'before_pt': 12.0, 'after_pt': 5.0}, 'body': {'indent_chars': 0.5, 'indent_type': 'first'},
              'reference': dict(GB)},
             {'top_cm': 1.5, 'bottom_cm': 2.0, 'left_cm': 0.0, 'right_cm': 30.0})),
    ('spacing_not_numbers',
     {'1_before': '1,5', '1_after': '12磅', '2_before': '１２．５', '2_after': '2.5cm', '3_before': 'inf',
      '3_after': 'nan', 'body_indent': '2字符', 'page_top': '-Infinity', 'page_bottom': '1e400',
      'page_left': '1__0', 'page_right': '_1'},
     profile({'reference': dict(GB)})),
    ('alignment_and_bold',
     {'1_align': '居中', '1_bold': True, '2_align': 'center', '2_bold': False, '3_align': '右对齐',
      'body_align': '两端对齐', 'abs_t_zh_font': '黑体'},
     profile({'1': {'align': 'center', 'bold': True}, '3': {'align': 'right'}, 'body': {'align': 'both'},
              'abstract_title': {'zh_font': '黑体'}, 'reference': dict(GB)})),
    ('hanging_tiers',
     {'ref_i_hanging_1': '', 'ref_i_hanging_2': '2.5', 'ref_i_hanging_3': 'x'},
     profile({'reference': ref(hanging_tiers=[{'digits': 2, 'chars': 2.5}], indent_type='hanging')})),
    ('hanging_tier_two_alone', {'ref_i_hanging_2': '2'},
     profile({'reference': ref(hanging_tiers=[{'digits': 2, 'chars': 2.0}], indent_type='hanging')})),
    ('body_indent_and_top_margin', {'body_indent': '2', 'page_top': '3'},
     profile({'body': {'indent_chars': 2.0, 'indent_type': 'first'}, 'reference': dict(GB)}, {'top_cm': 3.0})),
    ('default_box_skips_reference_keys',
     {'ref_use_default': True, 'ref_t_zh_font': '黑体', 'ref_i_size': '小四', 'ref_i_hanging_1': '2'},
     profile({'reference': dict(GB)})),
    ('remembered_values_of_other_types',
     {'1_zh_font': 12, 'body_zh_font': ['宋体'], '1_bold': False, '3_bold': 1, '2_zh_font': True,
      'abs_zh_font': None, 'page_top': 3, 'ref_use_default': 'true', 'global_en_font': {'x': 1},
      'ref_i_hanging_1': 2.0, 'unknown_key': '宋体', '_remember': True},
     profile({'reference': dict(GB)})),
    ('whole_form',
     {'global_en_font': TNR, '1_zh_font': '黑体', '1_size': '小二', '1_align': '居中', '1_bold': True,
      '1_before': '24', '1_after': '18', '1_line_type': '单倍行距', '2_zh_font': '黑体', '2_en_font': 'Arial',
      '2_size': '四号', '2_align': '左对齐', '2_bold': True, '2_before': '12', '2_after': '6',
      '2_line_type': '固定值(磅)', '2_line_val': '20', '3_zh_font': '黑体', '3_size': '小四', '3_align': '左对齐',
      '3_line_type': '最小值(磅)', '3_line_val': '16', 'body_zh_font': '宋体', 'body_size': '小四',
      'body_align': '两端对齐', 'body_line_type': '固定值(磅)', 'body_line_val': '20', 'body_indent': '2',
      'abs_t_zh_font': '黑体', 'abs_t_size': '三号', 'abs_zh_font': '宋体', 'abs_size': '五号',
      'abs_line_type': '1.5倍行距', 'ref_t_zh_font': '黑体', 'ref_t_size': '小三', 'ref_i_zh_font': '宋体',
      'ref_i_en_font': TNR, 'ref_i_size': '五号', 'ref_i_line_type': '单倍行距', 'ref_i_hanging_1': '2',
      'ref_i_hanging_2': '2.5', 'ref_i_hanging_3': '3', 'page_top': '2.54', 'page_bottom': '2.54',
      'page_left': '3.17', 'page_right': '3.17', '_remember': True},
     profile({
         '1': {'zh_font': '黑体', 'en_font': TNR, 'sz': 36, 'size': '小二', 'align': 'center', 'bold': True,
               'before_pt': 24.0, 'after_pt': 18.0, 'line_rule': 'single', 'line_val': 240},
         '2': {'zh_font': '黑体', 'en_font': 'Arial', 'sz': 28, 'size': '四号', 'align': 'left', 'bold': True,
               'before_pt': 12.0, 'after_pt': 6.0, 'line_rule': 'exact', 'line_val': 20.0},
         '3': {'zh_font': '黑体', 'en_font': TNR, 'sz': 24, 'size': '小四', 'align': 'left',
               'line_rule': 'atLeast', 'line_val': 16.0},
         'body': {'zh_font': '宋体', 'en_font': TNR, 'sz': 24, 'size': '小四', 'align': 'both',
                  'line_rule': 'exact', 'line_val': 20.0, 'indent_chars': 2.0, 'indent_type': 'first'},
         'abstract_title': {'zh_font': '黑体', 'en_font': TNR, 'sz': 32, 'size': '三号'},
         'abstract': {'zh_font': '宋体', 'en_font': TNR, 'sz': 21, 'size': '五号', 'line_rule': 'auto',
                      'line_val': 360},
         'reference_heading': {'zh_font': '黑体', 'en_font': TNR, 'sz': 30, 'size': '小三'},
         'reference': ref(zh_font='宋体', en_font=TNR, sz=21, size='五号', line_rule='single', line_val=240,
                          hanging_tiers=[{'digits': 1, 'chars': 2.0}, {'digits': 2, 'chars': 2.5},
                                         {'digits': 3, 'chars': 3.0}],
                          indent_type='hanging'),
     }, {'top_cm': 2.54, 'bottom_cm': 2.54, 'left_cm': 3.17, 'right_cm': 3.17})),
]


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    rows = ['name\tvalues\tprofile']
    for name, values, prof in CASES:
        text = json.dumps(prof, ensure_ascii=False, indent=2)
        rows.append('\t'.join([name, json.dumps(values, ensure_ascii=False), json.dumps(text, ensure_ascii=False)]))
    with open(os.path.join(out_dir, 'manual_profile_cases.tsv'), 'w', encoding='utf-8', newline='\n') as f:
        f.write('\n'.join(rows) + '\n')


if __name__ == '__main__':
    main()
