// Texts of library error objects, as the tools print them on standard error.
#ifndef DRAVEL_ERROR_TEXT_H
#define DRAVEL_ERROR_TEXT_H

#include <globus_common.h>

// The password of the URL being worked on: wherever an error text shows it in
// a URL (":password@"), it is printed as ":***@".
void error_text_hide_password(const char *password);

// "error <text>\n", then the reasons behind it.
void print_error_object(globus_object_t *error);

// The reasons behind a failed library result, if it carries an error object.
void print_result_reasons(globus_result_t result);

#endif
