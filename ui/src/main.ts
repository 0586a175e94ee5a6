// Module evaluation builds the preferences store, the tabs store and the host adapter in that
// order (through these imports); mounting is the last step.
import App from './components/App.vue';
import { host } from './host';
import { mountPage } from './mount';
import mainStyles from './styles/main.css?inline';

mountPage(document, mainStyles, host, App);
