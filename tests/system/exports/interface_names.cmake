# SPDX-License-Identifier: MIT
# The names the libraries export, for the export checks (check_exports.cmake,
# check_exports_windows.cmake): the eleven, under UNITHID_1, and the handle
# interface's, under UNITHID_2.
set(eleven
  catch_long_radio_id catch_radio_id connect disconnect read_message read_to_file
  refresh_parameters reset_unit rtc_update send_message write_from_file)
set(handle
  unithid_cancel unithid_catch_radio_id unithid_close unithid_list unithid_open unithid_read_memory
  unithid_read_message unithid_read_to_file unithid_reason unithid_refresh_parameters
  unithid_reset_unit unithid_result_name unithid_rtc_update unithid_send_message
  unithid_set_lines unithid_set_progress unithid_system_error unithid_version unithid_write_from_file
  unithid_write_memory
  unithid_check_image unithid_check_image_data unithid_dump_image unithid_dump_image_to unithid_image_difference
  unithid_image_line unithid_load_image unithid_load_image_data unithid_verify_image unithid_verify_image_data
  unithid_list_units
  unithid_get_info
  unithid_set_waits
  unithid_set_retries
  unithid_watch_open
  unithid_watch_next
  unithid_watch_cancel
  unithid_watch_descriptor
  unithid_watch_close
  unithid_set_trace)
