// Holds the program's compiled-in resources (style sheet, icons, database template).
