# sources of form, added to tessamo_core
