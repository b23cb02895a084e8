// Defined as the schema unit lands.
