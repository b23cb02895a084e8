// placeholder until the schema unit exists
