# sources of board, added to tessamo_core
