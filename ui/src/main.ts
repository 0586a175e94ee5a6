import App from './components/App.vue';
import { mountPage } from './mount';
import desktopStyles from './styles/desktop.css?inline';
import mainStyles from './styles/main.css?inline';

mountPage(document, mainStyles, { desktop: { styles: desktopStyles } }, App);
