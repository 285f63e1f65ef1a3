# compiled-in resources of tessamo_core
