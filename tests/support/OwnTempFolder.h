#ifndef OWN_TEMP_FOLDER_H
#define OWN_TEMP_FOLDER_H

namespace test_support
{
// Removes the program's own TMPDIR when it is empty: for a program that ends with _Exit, before the
// destructors that would have.
void RemoveOwnTempFolderIfEmpty();
}  // namespace test_support

#endif  // OWN_TEMP_FOLDER_H
