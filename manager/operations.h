// What the menu items and the command-line switches start, each defined by its own
// module (forms, editors and the maintenance operations).
#pragma once

#include <string>

namespace krv {

// Main menu items.
void editGeneralOptions();     // A
void editDirectorySets();      // B
void editFilters();            // C
void editArchiveProcessing();  // D
void editArchivers();          // E
void editTesters();            // F
void runDupCheckMenu();        // G
void editAgeChecking();        // H
void runAdMenu();              // I
void editImageTesting();       // J
void editDescriptions();       // K
void editOnlineTesting();      // L
void editMessages();           // M
void runProcessDataMenu();     // N
void editAdvanced();           // O

// Duplicate checking sub-menu.
void editDupChecking();
void addFilesForm();
void compileForm();
void purgeForm();
void mergeForm();
void repairDatabase();
void importForm();

// BBS ad sub-menu.
void editAdProcessing();
void addAdForm();
void mergeAdForm();
void editAdDatabase();  // the list of ads, tagged ones deleted

// Process data file sub-menu.
void initProcessDataItem();
void editProcessData();

// The command-line operations; 0 when done, non-zero after a reported problem.
int addToDupDatabase(const std::string& spec, bool unpackAll, bool recurse);
int compileDupDatabase(int purgeMonths, const std::string& mergeFile);
// Appends the records of a foreign database's export (format letter 'F': FWKCS). 0; -1
// when the main file cannot be opened or written; 200 when the foreign file cannot be
// opened or its format letter is not known.
int importForeignDatabase(const std::string& path, char formatLetter);
// Rebuilds the main file from what its index still reaches, then compiles. 0 / -1.
int repairDupDatabase();
int initProcessData();

}  // namespace krv
