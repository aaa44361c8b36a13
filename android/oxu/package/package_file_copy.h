// Copies files into a package folder with the ownership the package tools
// expect (mode 0664, owner and group 1000).
#ifndef OXU_PACKAGE_FILE_COPY_H_
#define OXU_PACKAGE_FILE_COPY_H_

#include <string>

// Copies source to "<folder>/<name>". 0, or the copy's error number.
int copy_file(const std::string& folder, const std::string& name, const std::string& source);
// Appends source to "<folder>/<name>". 0, or the error number.
int append_file(const std::string& folder, const std::string& name, const std::string& source);
// Copies the first source when it exists, else the second. -1 when neither
// exists, else as copy_file.
int copy_file_from_two_path(const std::string& folder, const std::string& name,
                            const std::string& first, const std::string& second);

#endif  // OXU_PACKAGE_FILE_COPY_H_
